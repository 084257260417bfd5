#pragma once
// Saving the current picture in the format its name asks for: a Windows
// bitmap for names ending in ".bmp", PNG for ".png" (in any letter case),
// and JPEG data with the JPEG library's default settings for every other
// name, whatever its extension says.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>

enum TScreenshotFormat : int { ssJpeg, ssBitmap, ssPng };

TScreenshotFormat ScreenshotFormatOf(const QString& fileName);

// "<video name>_<hh-mm-ss>.jpg" in the folder, the time being the picture's
// place in the video (microseconds; none below 0). Without a video the name
// starts with "截图".
QString ProposedScreenshotName(const QString& videoPath, int64_t positionUS, const QString& folder);
// Where screenshots are proposed: the user's pictures folder, or the home
// folder while there is none.
QString ScreenshotFolder();

// The picture compressed by the JPEG library with its defaults; empty with
// the reason in `error` when the library refused.
QByteArray EncodeJpeg(const QImage& picture, QString& error);

// Writes the picture under the name. The file appears only complete: a
// failure (no picture, a missing folder, a full disk) leaves no partial file
// and an earlier file of that name as it was, and says why in `error`.
bool SaveScreenshot(const QImage& picture, const QString& fileName, QString& error);
