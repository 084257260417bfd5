#pragma once
// The pictures of the buttons and of the empty preview: bitmap files in the
// img folder beside the program, drawn for this application when it is built
// (img/DrawPictures.cpp). Their names are case-sensitive.
#include <QString>

inline constexpr const char* PictureBackdrop = "backdrop.bmp";
inline constexpr const char* PicturePlay = "play.bmp";
inline constexpr const char* PictureSuspend = "suspend.bmp";
inline constexpr const char* PictureSound = "sound.bmp";
inline constexpr const char* PictureNoSound = "Nsound.bmp";

inline constexpr const char* PictureNames[] = {PictureBackdrop, PicturePlay, PictureSuspend, PictureSound,
                                               PictureNoSound};

inline constexpr int ButtonPictureSize = 24;
inline constexpr int BackdropWidth = 320;
inline constexpr int BackdropHeight = 240;

// programFolder ends with '/'.
inline QString PicturePath(const QString& programFolder, const char* name) {
  return programFolder + "img/" + QString::fromLatin1(name);
}
