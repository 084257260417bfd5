/*
 * Loads the application's icon from the SVG compiled into Qt's resources.
 */
#include "AppIcon.h"

QIcon AppIcon() { return QIcon(QStringLiteral(":/vconv-gui.svg")); }
