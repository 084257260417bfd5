#pragma once
// The options dialog: the watermark switch and how many files a batch
// converts at once, stored in Config.ini.
#include <QDialog>

#include "AppContext.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class TAppSettings;

class TFrm_Options : public QDialog {
  Q_OBJECT
public:
  TFrm_Options(const TAppContext& context, TAppSettings& settings, QWidget* parent = nullptr);

  // The switch as stored by "确定(&O)"; the stored state when the dialog was
  // left otherwise.
  bool WaterMarkEnabled() const { return FWaterMarkEnabled; }

private:
  // "自动" first, then 1 up to the processor count.
  void CreateConcurrentFilesChoice();
  // Where the user puts their own WaterMark.png (WaterMarkPicture.h).
  void OpenWaterMarkFolder();
  void Confirm();

  TAppContext FContext;
  TAppSettings& FSettings;
  bool FWaterMarkEnabled = false;
  QCheckBox* chkWaterMark = nullptr;
  QLabel* lblWaterMarkNote = nullptr;
  QLabel* lblConcurrentFiles = nullptr;
  QComboBox* cboConcurrentFiles = nullptr;
  QPushButton* btnOpenFolder = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnExit = nullptr;
};
