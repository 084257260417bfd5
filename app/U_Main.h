#pragma once
// The main window: the file list, the format tabs, the output folder and the
// conversion of the whole list.
#include <QMainWindow>

#include "AppContext.h"

class TFrm_Main : public QMainWindow {
  Q_OBJECT
public:
  explicit TFrm_Main(const TAppContext& context, QWidget* parent = nullptr);
  ~TFrm_Main() override;

private:
  TAppContext FContext;
};
