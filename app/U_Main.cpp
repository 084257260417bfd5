#include "U_Main.h"

TFrm_Main::TFrm_Main(const TAppContext& context, QWidget* parent) : QMainWindow(parent), FContext(context) {
  setObjectName("Frm_Main");
}

TFrm_Main::~TFrm_Main() = default;
