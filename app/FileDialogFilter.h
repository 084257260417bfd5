#pragma once
// File dialog filters: the list form "desc|*.A;*.B;|desc2|*.C" in Qt's form
// "desc (*.A *.B);;desc2 (*.C)". Empty patterns are dropped and "*.*"
// becomes "*", which also lists files without an extension.
#include <QString>

QString ToQtFileFilter(const QString& listFilter);
