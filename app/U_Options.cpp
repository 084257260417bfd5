#include "U_Options.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "AppSettings.h"
#include "DesktopLinks.h"
#include "PlatformServices.h"
#include "WindowPlacement.h"

namespace {
const QString WaterMarkSection = QStringLiteral("config");
const QString WaterMarkKey = QStringLiteral("watermark");
}  // namespace

TFrm_Options::TFrm_Options(const TAppContext& context, TAppSettings& settings, QWidget* parent)
    : QDialog(parent), FContext(context), FSettings(settings) {
  setObjectName("Frm_Options");
  setWindowTitle("选项");
  setModal(true);

  FWaterMarkEnabled = FSettings.ReadInteger(WaterMarkSection, WaterMarkKey, -1) == 1;
  chkWaterMark = new QCheckBox("启用水印图片", this);
  chkWaterMark->setObjectName("chkWaterMark");
  chkWaterMark->setChecked(FWaterMarkEnabled);
  lblWaterMarkNote = new QLabel("自定义水印图片，替换掉WaterMark.png这个图片文\n件就行了！", this);
  lblWaterMarkNote->setObjectName("lblWaterMarkNote");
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
  layout->addStretch(1);
  layout->addLayout(buttons);

  connect(btnOpenFolder, &QPushButton::clicked, this, &TFrm_Options::OpenProgramFolder);
  connect(btnOK, &QPushButton::clicked, this, &TFrm_Options::Confirm);
  connect(btnExit, &QPushButton::clicked, this, &QDialog::reject);
  CenterOnScreen(*this);
}

void TFrm_Options::OpenProgramFolder() {
  if (QDir(FContext.ProgramFolder).exists()) OpenFolder(*FContext.Services, this, FContext.ProgramFolder, windowTitle());
}

void TFrm_Options::Confirm() {
  FWaterMarkEnabled = chkWaterMark->isChecked();
  // The switch holds for this session even when the file cannot keep it;
  // the user is told so instead of finding it lost at the next start.
  if (!FSettings.WriteInteger(WaterMarkSection, WaterMarkKey, FWaterMarkEnabled ? 1 : 0))
    FContext.Services->ShowMessage(this, "设置无法保存：程序文件夹和用户配置文件夹中的 Config.ini 都无法写入。",
                                   windowTitle(), QMessageBox::Warning);
  accept();
}
