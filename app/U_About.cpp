/*
 * Builds the modal about box: the icon, the caption in bold, the web site and mail as links, the
 * wrapped license text and an OK button that accepts. The caption is read from the settings each
 * time the box is shown. The link labels pass each click to OpenLink, which hands the URL to the
 * platform services instead of letting Qt open it.
 */
#include "U_About.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "AppIcon.h"
#include "AppSettings.h"
#include "DesktopLinks.h"
#include "PlatformServices.h"
#include "ProductInfo.h"
#include "WindowPlacement.h"

namespace {

constexpr int IconSize = 64;

QString LinkText(const QString& target, const QString& shown) {
  // Both the target and the shown text are HTML-escaped, so neither can break out of the href
  // attribute or the anchor.
  return QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), shown.toHtmlEscaped());
}

QLabel* LinkLabel(const QString& target, const QString& shown, QWidget* parent) {
  auto* label = new QLabel(LinkText(target, shown), parent);
  label->setTextFormat(Qt::RichText);
  // The window decides what a click opens, through the desktop services.
  label->setOpenExternalLinks(false);
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  return label;
}

}  // namespace

TFrm_about::TFrm_about(const TAppContext& context, TAppSettings& settings, QWidget* parent)
    : QDialog(parent), FContext(context), FSettings(settings) {
  setObjectName("Frm_about");
  setWindowTitle("关于...");
  setModal(true);

  imgIcon = new QLabel(this);
  imgIcon->setObjectName("imgIcon");
  imgIcon->setPixmap(AppIcon().pixmap(IconSize, IconSize));
  lbl_app = new QLabel(this);
  lbl_app->setObjectName("lbl_app");
  QFont bold = lbl_app->font();
  bold.setBold(true);
  lbl_app->setFont(bold);
  auto* webCaption = new QLabel("官方网站:", this);
  lblWebSite = LinkLabel(ProductWebSite, ProductWebSite, this);
  lblWebSite->setObjectName("lblWebSite");
  auto* mailCaption = new QLabel("E-mail:", this);
  // The mail link's target is SupportMailUrl's string, while the label shows the bare
  // SupportMailAddress.
  lblMail = LinkLabel(SupportMailUrl().toString(), SupportMailAddress, this);
  lblMail->setObjectName("lblMail");
  auto* license = new QLabel(ProductLicense, this);
  license->setObjectName("lblLicense");
  license->setWordWrap(true);
  btnOK = new QPushButton("&OK", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);

  // The caption and the license span both columns; the link captions sit in column 0 beside their
  // links in column 1.
  auto* facts = new QGridLayout;
  facts->addWidget(lbl_app, 0, 0, 1, 2);
  facts->addWidget(webCaption, 1, 0);
  facts->addWidget(lblWebSite, 1, 1);
  facts->addWidget(mailCaption, 2, 0);
  facts->addWidget(lblMail, 2, 1);
  facts->addWidget(license, 3, 0, 1, 2);
  auto* top = new QHBoxLayout;
  top->addWidget(imgIcon, 0, Qt::AlignTop);
  top->addLayout(facts, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);

  connect(lblWebSite, &QLabel::linkActivated, this, &TFrm_about::OpenLink);
  connect(lblMail, &QLabel::linkActivated, this, &TFrm_about::OpenLink);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

void TFrm_about::showEvent(QShowEvent* event) {
  // Set here rather than in the constructor, so the caption follows the settings as they are when
  // the box opens.
  lbl_app->setText(FSettings.ApplicationCaption());
  CenterOnScreen(*this);
  QDialog::showEvent(event);
}

// The qualified name calls the free OpenLink, not this member, giving it the services, this box as
// the parent and the window title.
void TFrm_about::OpenLink(const QString& link) { ::OpenLink(*FContext.Services, this, QUrl(link), windowTitle()); }
