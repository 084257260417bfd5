#include "Screenshot.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

// The library's header expects FILE and size_t declared before it.
#include <jpeglib.h>

#include "MyUtils.h"

namespace {

// The library's default error handler ends the process; ours returns to
// the compression's start with the library's text.
struct TJpegErrorManager {
  jpeg_error_mgr Base;
  std::jmp_buf Return;
  char Message[JMSG_LENGTH_MAX];
};

void ReturnFromJpegError(j_common_ptr info) {
  auto* manager = reinterpret_cast<TJpegErrorManager*>(info->err);
  manager->Base.format_message(info, manager->Message);
  std::longjmp(manager->Return, 1);
}

// Everything one compression owns, released whichever way it ends. Kept
// outside the function that sets the return point, so nothing of it is
// left indeterminate by the jump back.
struct TJpegCompression {
  jpeg_compress_struct Info{};
  TJpegErrorManager Error{};
  unsigned char* Output = nullptr;
  unsigned long OutputSize = 0;
  bool Created = false;

  ~TJpegCompression() {
    if (Created) jpeg_destroy_compress(&Info);
    std::free(Output);  // allocated by the library's memory destination
  }
};

// Returns false with job.Error.Message set when the library failed.
bool Compress(TJpegCompression& job, const QImage& rgb) {
  job.Info.err = jpeg_std_error(&job.Error.Base);
  job.Error.Base.error_exit = ReturnFromJpegError;
  if (setjmp(job.Error.Return)) return false;
  jpeg_create_compress(&job.Info);
  job.Created = true;
  jpeg_mem_dest(&job.Info, &job.Output, &job.OutputSize);
  job.Info.image_width = static_cast<JDIMENSION>(rgb.width());
  job.Info.image_height = static_cast<JDIMENSION>(rgb.height());
  job.Info.input_components = 3;
  job.Info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&job.Info);
  jpeg_start_compress(&job.Info, TRUE);
  while (job.Info.next_scanline < job.Info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(static_cast<int>(job.Info.next_scanline)));
    jpeg_write_scanlines(&job.Info, &row, 1);
  }
  jpeg_finish_compress(&job.Info);
  return true;
}

}  // namespace

TScreenshotFormat ScreenshotFormatOf(const QString& fileName) {
  const QString suffix = QFileInfo(fileName).suffix();
  if (suffix.compare("bmp", Qt::CaseInsensitive) == 0) return ssBitmap;
  if (suffix.compare("png", Qt::CaseInsensitive) == 0) return ssPng;
  return ssJpeg;
}

QString ProposedScreenshotName(const QString& videoPath, int64_t positionUS, const QString& folder) {
  QString video = QFileInfo(videoPath).completeBaseName();
  if (video.isEmpty()) video = "截图";
  // Colons would do for a time, but file managers and other systems' file
  // names refuse them.
  const int64_t seconds = std::max<int64_t>(positionUS, 0) / 1000000;
  const QString time = QString::fromStdString(ClockText(seconds, '-'));
  return QDir(folder).filePath(video + '_' + time + ".jpg");
}

QString ScreenshotFolder() {
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return pictures;
  return QDir::homePath();
}

QByteArray EncodeJpeg(const QImage& picture, QString& error) {
  if (picture.isNull()) {
    error = "没有可保存的图片";
    return {};
  }
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
  TJpegCompression job;
  if (!Compress(job, rgb)) {
    error = QString("JPEG 压缩失败：%1").arg(QString::fromLocal8Bit(job.Error.Message));
    return {};
  }
  return QByteArray(reinterpret_cast<const char*>(job.Output), static_cast<qsizetype>(job.OutputSize));
}

bool SaveScreenshot(const QImage& picture, const QString& fileName, QString& error) {
  if (picture.isNull()) {
    error = "没有可保存的图片";
    return false;
  }
  QByteArray data;
  const TScreenshotFormat format = ScreenshotFormatOf(fileName);
  if (format != ssJpeg) {
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    const bool bitmap = format == ssBitmap;
    if (!picture.convertToFormat(QImage::Format_RGB32).save(&buffer, bitmap ? "BMP" : "PNG")) {
      error = bitmap ? "无法生成位图数据" : "无法生成 PNG 数据";
      return false;
    }
  } else {
    QString reason;
    data = EncodeJpeg(picture, reason);
    if (data.isEmpty()) {
      error = reason;
      return false;
    }
  }
  // Written beside the target under another name and renamed over it once
  // complete.
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
    error = QString("无法保存图片 \"%1\"：%2").arg(QDir::toNativeSeparators(fileName), file.errorString());
    file.cancelWriting();
    return false;
  }
  return true;
}
