#pragma once
// Saving the current picture: a Windows bitmap when the chosen name ends in
// ".bmp" (in any letter case), otherwise JPEG data with the JPEG library's
// default settings, whatever the name's extension says.
#include <QByteArray>
#include <QImage>
#include <QString>

bool IsBitmapFileName(const QString& fileName);

// The picture compressed by the JPEG library with its defaults; empty with
// the reason in `error` when the library refused.
QByteArray EncodeJpeg(const QImage& picture, QString& error);

// Writes the picture under the name. The file appears only complete: a
// failure (no picture, a missing folder, a full disk) leaves no partial file
// and an earlier file of that name as it was, and says why in `error`.
bool SaveScreenshot(const QImage& picture, const QString& fileName, QString& error);
