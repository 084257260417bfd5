#include "KeyboardAccess.h"

#include <QAction>
#include <QToolBar>
#include <QToolButton>

void SetCaptionWithAccessKey(QAction& action, const QString& caption, QChar key) {
  static const QString Ellipsis = QStringLiteral("...");
  const bool ellipsis = caption.endsWith(Ellipsis);
  const QString base = ellipsis ? caption.chopped(Ellipsis.size()) : caption;
  // Set before the text: Qt would otherwise derive the button's caption
  // from the menu's, with the key's bracket and without the "...".
  action.setIconText(caption);
  action.setText(base + QStringLiteral("(&") + key + ')' + (ellipsis ? Ellipsis : QString()));
}

void SetAccessKey(QAction& action, QChar key) { SetCaptionWithAccessKey(action, action.text(), key); }

void MakeToolBarReachable(QToolBar& toolBar, QWidget& window, const QKeySequence& keys) {
  // A tool bar's buttons take no focus of their own; a keyboard user could
  // not reach them.
  for (QAction* action : toolBar.actions())
    if (QWidget* button = toolBar.widgetForAction(action)) button->setFocusPolicy(Qt::TabFocus);
  auto* reach = new QAction(&window);
  reach->setObjectName("FocusToolBar");
  reach->setShortcut(keys);
  reach->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(reach, &QAction::triggered, &toolBar, [&toolBar] {
    for (QAction* action : toolBar.actions()) {
      QWidget* button = toolBar.widgetForAction(action);
      if (button && button->isEnabled() && button->isVisible()) {
        button->setFocus(Qt::ShortcutFocusReason);
        return;
      }
    }
  });
  window.addAction(reach);
}
