/*
 * Builds the options dialog: a watermark checkbox with its note, a choice of how many files
 * convert at once, and buttons, then centres itself on the screen. Its state is read from the
 * settings once, in the constructor, and nothing is written until Confirm runs from the OK button.
 * Confirm stores the watermark switch, stores the file count only when it changed, shows one
 * warning if either store fails, and accepts. The exit button rejects without storing anything, so
 * WaterMarkEnabled keeps the value read at construction.
 */
#include "U_Options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "AppSettings.h"
#include "DesktopLinks.h"
#include "PlatformServices.h"
#include "WaterMarkPicture.h"
#include "WindowPlacement.h"

TFrm_Options::TFrm_Options(const TAppContext& context, TAppSettings& settings, QWidget* parent)
    : QDialog(parent), FContext(context), FSettings(settings) {
  setObjectName("Frm_Options");
  setWindowTitle("选项");
  setModal(true);

  // Read before the checkbox is made, so that leaving by 退出 reports the stored state rather than
  // the default false.
  FWaterMarkEnabled = FSettings.WaterMarkEnabled();
  chkWaterMark = new QCheckBox("启用水印图片", this);
  chkWaterMark->setObjectName("chkWaterMark");
  chkWaterMark->setChecked(FWaterMarkEnabled);
  lblWaterMarkNote = new QLabel("自定义水印图片，替换掉WaterMark.png这个图片文\n件就行了！", this);
  lblWaterMarkNote->setObjectName("lblWaterMarkNote");
  CreateConcurrentFilesChoice();
  btnOpenFolder = new QPushButton("打开水印图片文件夹", this);
  btnOpenFolder->setObjectName("btnOpenFolder");
  btnOK = new QPushButton("确定(&O)", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnExit = new QPushButton("退出(&Q)", this);
  btnExit->setObjectName("btnExit");

  auto* waterMarkRow = new QHBoxLayout;
  waterMarkRow->addWidget(chkWaterMark);
  waterMarkRow->addWidget(lblWaterMarkNote, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnOpenFolder);
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnExit);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(waterMarkRow);
  auto* concurrentRow = new QHBoxLayout;
  concurrentRow->addWidget(lblConcurrentFiles);
  concurrentRow->addWidget(cboConcurrentFiles);
  concurrentRow->addStretch(1);
  layout->addLayout(concurrentRow);
  layout->addStretch(1);
  layout->addLayout(buttons);

  connect(btnOpenFolder, &QPushButton::clicked, this, &TFrm_Options::OpenWaterMarkFolder);
  connect(btnOK, &QPushButton::clicked, this, &TFrm_Options::Confirm);
  connect(btnExit, &QPushButton::clicked, this, &QDialog::reject);
  CenterOnScreen(*this);
}

void TFrm_Options::CreateConcurrentFilesChoice() {
  lblConcurrentFiles = new QLabel("同时转换的文件数", this);
  lblConcurrentFiles->setObjectName("lblConcurrentFiles");
  cboConcurrentFiles = new QComboBox(this);
  cboConcurrentFiles->setObjectName("cboConcurrentFiles");
  lblConcurrentFiles->setBuddy(cboConcurrentFiles);
  // The item's index is the stored value: 0 is "自动".
  cboConcurrentFiles->addItem("自动");
  // Never below 1, so the list always offers "1": a count of 0 still gives the items 自动 and 1.
  const int processors = std::max(FContext.Services->ProcessorCount(), 1);
  for (int count = 1; count <= processors; ++count) cboConcurrentFiles->addItem(QString::number(count));
  // A choice made on a machine with more processors shows as this one's most.
  cboConcurrentFiles->setCurrentIndex(std::min(FSettings.ConcurrentFiles(), processors));
}

void TFrm_Options::OpenWaterMarkFolder() {
  const QString folder = WaterMarkFolder(FContext);
  // An empty folder opens nothing and shows nothing.
  if (!folder.isEmpty()) OpenFolder(*FContext.Services, this, folder, windowTitle());
}

void TFrm_Options::Confirm() {
  FWaterMarkEnabled = chkWaterMark->isChecked();
  // The switch holds for this session even when the file cannot keep it;
  // the user is told so instead of finding it lost at the next start.
  const bool waterMarkKept = FSettings.SetWaterMarkEnabled(FWaterMarkEnabled);
  // Written only when changed, so that the file stays as the user left it.
  const int concurrent = cboConcurrentFiles->currentIndex();
  // Short-circuits: an unchanged count skips SetConcurrentFiles and counts as kept.
  const bool concurrentKept =
      concurrent == FSettings.ConcurrentFiles() || FSettings.SetConcurrentFiles(concurrent);
  // One warning covers either failure or both.
  if (!waterMarkKept || !concurrentKept)
    FContext.Services->ShowMessage(this, "设置无法保存：程序文件夹和用户配置文件夹中的 Config.ini 都无法写入。",
                                   windowTitle(), QMessageBox::Warning);
  // The dialog closes as accepted whether or not the values were saved.
  accept();
}
