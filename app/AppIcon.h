#pragma once
#include <QIcon>

// The product's own icon, built into the program.
QIcon AppIcon();
