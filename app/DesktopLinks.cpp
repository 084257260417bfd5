/*
 * Opens the help page, links and folders through TPlatformServices, and when the desktop refuses,
 * shows a warning box through the same services with the caller's title. Each opening function
 * returns whether the desktop took the target. The help page is looked for in a short list of
 * candidate paths; when none of them exists, the box lists every place looked at.
 */
#include "DesktopLinks.h"

#include <QDir>
#include <QFileInfo>

#include "PlatformServices.h"
#include "ProductInfo.h"

namespace {

void Say(TPlatformServices& services, QWidget* parent, const QString& text, const QString& title) {
  services.ShowMessage(parent, text, title, QMessageBox::Warning);
}

}  // namespace

QStringList HelpPageCandidates(const QString& programFolder) {
  QStringList candidates;
  const auto add = [&candidates](const QString& path) {
    // Cleaning folds "bin/../share" into one path, so two spellings of the same place compare
    // equal and are listed once.
    const QString clean = QDir::cleanPath(path);
    if (!candidates.contains(clean)) candidates.append(clean);
  };
  add(programFolder + u'/' + HelpPageFile);
  add(programFolder + QStringLiteral("/../share/vconv/") + HelpPageFile);
  add(QStringLiteral(VCONV_INSTALL_DATA_DIR "/") + HelpPageFile);
  return candidates;
}

QString FindHelpPage(const QString& programFolder) {
  for (const QString& candidate : HelpPageCandidates(programFolder))
    if (QFileInfo(candidate).isFile()) return candidate;
  return QString();
}

bool OpenHelpPage(TPlatformServices& services, QWidget* parent, const QString& programFolder,
                  const QString& title) {
  const QString page = FindHelpPage(programFolder);
  if (page.isEmpty()) {
    // The box lists the same candidates FindHelpPage tried, so the user sees every place that was
    // looked at.
    Say(services, parent,
        QStringLiteral("找不到帮助文件，以下位置都没有:\n\n") + HelpPageCandidates(programFolder).join(u'\n') +
            QStringLiteral("\n\n请重新安装本软件。"),
        title);
    return false;
  }
  // A found page can still fail to open when no handler takes local files, which gets its own box
  // naming the page.
  if (services.OpenUrl(QUrl::fromLocalFile(page))) return true;
  Say(services, parent, "[ " + page + " ] 帮助文件无法打开，请确认系统中装有网页浏览器!", title);
  return false;
}

bool OpenLink(TPlatformServices& services, QWidget* parent, const QUrl& link, const QString& title) {
  if (services.OpenUrl(link)) return true;
  // For a mailto link the box gives the address, taken from the link's path, and the subject, so
  // the mail can be written by hand.
  if (link.scheme() == QStringLiteral("mailto"))
    Say(services, parent,
        QStringLiteral("无法打开邮件程序，请直接发送邮件到 %1，主题“%2”。")
            .arg(link.path(), SupportMailSubject),
        title);
  else
    Say(services, parent, "[ " + link.toString() + " ] 网址无法打开，请确认系统中装有网页浏览器!", title);
  return false;
}

bool ShowFolder(TPlatformServices& services, QWidget* parent, const QString& folder, const QString& title) {
  if (services.ShowFolder(folder)) return true;
  Say(services, parent, FolderNotOpenedText(folder), title);
  return false;
}

bool OpenFolder(TPlatformServices& services, QWidget* parent, const QString& folder, const QString& title) {
  // Unlike ShowFolder, this asks the default handler for the folder itself and does not go through
  // the file manager's selection.
  if (services.OpenUrl(QUrl::fromLocalFile(folder))) return true;
  Say(services, parent, FolderNotOpenedText(folder), title);
  return false;
}

QString FolderNotOpenedText(const QString& folder) {
  return "[ " + folder + " ] 文件夹无法打开，请确认系统中装有文件管理器!";
}
