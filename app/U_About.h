#pragma once
// The about box: the product's name and version, its web site and support
// mail.
#include <QDialog>

#include "AppContext.h"

class QLabel;
class QPushButton;
class TAppSettings;

class TFrm_about : public QDialog {
  Q_OBJECT
public:
  TFrm_about(const TAppContext& context, TAppSettings& settings, QWidget* parent = nullptr);

protected:
  void showEvent(QShowEvent* event) override;

private:
  void OpenLink(const QString& link);

  TAppContext FContext;
  TAppSettings& FSettings;
  QLabel* imgIcon = nullptr;
  QLabel* lbl_app = nullptr;
  QLabel* lblWebSite = nullptr;
  QLabel* lblMail = nullptr;
  QPushButton* btnOK = nullptr;
};
