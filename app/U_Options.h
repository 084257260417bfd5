#pragma once
// The options dialog: the watermark switch, stored in Config.ini.
#include <QDialog>

#include "AppContext.h"

class QCheckBox;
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
  void OpenProgramFolder();
  void Confirm();

  TAppContext FContext;
  TAppSettings& FSettings;
  bool FWaterMarkEnabled = false;
  QCheckBox* chkWaterMark = nullptr;
  QLabel* lblWaterMarkNote = nullptr;
  QPushButton* btnOpenFolder = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnExit = nullptr;
};
