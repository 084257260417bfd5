/*
 * Shows a captured picture in a preview dialog with its size label and Save/Cancel buttons, and
 * writes the dialog's own copy of the picture when Save is clicked. The file-name choice and the
 * error display go through two replaceable function members set in the constructor, so SaveClicked
 * uses whatever is assigned to them at click time. Save closes the dialog with accept only after a
 * successful write; Cancel always rejects it.
 */
#include "U_Screenshot.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "Screenshot.h"

TfrmScreenshot::TfrmScreenshot(const QImage& picture, const QString& sizeText, QWidget* parent)
    : QDialog(parent), FPicture(picture) {
  setObjectName("frmScreenshot");
  setWindowTitle("图片预览");
  auto* layout = new QVBoxLayout(this);
  auto* image = new QLabel;
  image->setObjectName("Image1");
  image->setScaledContents(true);
  image->setMinimumSize(320, 240);
  image->setPixmap(QPixmap::fromImage(picture));
  layout->addWidget(image, 1);

  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("图片大小："));
  lblSize = new QLabel(sizeText.isEmpty() ? QString("未知") : sizeText);
  lblSize->setObjectName("lblSize");
  row->addWidget(lblSize);
  row->addStretch(1);
  auto* save = new QPushButton("保存");
  save->setObjectName("btnSave");
  auto* cancel = new QPushButton("取消");
  cancel->setObjectName("btnCancel");
  row->addWidget(save);
  row->addWidget(cancel);
  layout->addLayout(row);
  connect(save, &QPushButton::clicked, this, &TfrmScreenshot::SaveClicked);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Computed once here. SetProposedName can replace it before Save is clicked, and the default
  // chooser reads the member when it runs because the lambda captures this.
  FProposedName = ProposedScreenshotName(QString(), 0, ScreenshotFolder());
  ChooseSaveName = [this](QWidget* owner) {
    // No extension is added to what the user types: the name decides the
    // format. Choosing another type in Qt's own dialog changes the name's
    // extension to match.
    return QFileDialog::getSaveFileName(owner, QString(), FProposedName,
                                        "JPEG 图片 (*.jpg *.jpeg);;PNG 图片 (*.png);;位图 (*.bmp);;所有文件 (*)");
  };
  ShowError = [](QWidget* owner, const QString& text) { QMessageBox::warning(owner, "图片预览", text); };
}

void TfrmScreenshot::SaveClicked() {
  // An unset chooser counts as a cancel, so nothing is written and the dialog stays open.
  const QString name = ChooseSaveName ? ChooseSaveName(this) : QString();
  if (name.isEmpty()) return;
  QString error;
  if (!SaveScreenshot(FPicture, name, error)) {
    // The window stays open, so the user can pick another place.
    if (ShowError) ShowError(this, error);
    return;
  }
  accept();
}
