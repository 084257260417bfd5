#pragma once
// Where the application finds the watermark picture and where the user puts
// their own: the user's settings folder first, then beside the program,
// which ships a default one.
#include <QString>

#include "AppContext.h"

// The folder "打开水印图片文件夹" opens: the program's own while it can be
// written, else the user's settings folder (made when missing). Empty when
// neither is there.
QString WaterMarkFolder(const TAppContext& context);

// The WaterMark.png to draw: the user's settings folder's when it has one,
// else the one beside the program, named even when it is missing so that
// the message says where it was looked for.
QString WaterMarkPicture(const TAppContext& context);
