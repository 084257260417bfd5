#pragma once
// The window from the keyboard alone: menu entries with access keys in the
// Chinese way ("添加视频(&A)"), while the tool bar keeps the plain caption,
// and a tool bar whose buttons take the focus.
#include <QChar>
#include <QKeySequence>

class QAction;
class QString;
class QToolBar;
class QWidget;

// The action's menu caption gets the key ("关于(&A)...": before a trailing
// "..."); its tool-bar caption stays the plain one. A caption that changes
// later (a button that toggles) goes through SetCaptionWithAccessKey again.
void SetAccessKey(QAction& action, QChar key);
void SetCaptionWithAccessKey(QAction& action, const QString& caption, QChar key);

// The tool bar's buttons join the Tab order, and the keys move the focus
// to its first button that can be pressed, wherever the focus is in the
// window.
void MakeToolBarReachable(QToolBar& toolBar, QWidget& window, const QKeySequence& keys);
