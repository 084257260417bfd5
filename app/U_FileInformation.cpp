#include "U_FileInformation.h"

#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <string>

#include "Jobs/CleanPicture.h"
#include "FFDecode.h"
#include "MediaProbe.h"
#include "MyUtils.h"

namespace {

// The value labels' object names, in the order of the window's values.
constexpr const char* ValueNames[] = {
    "lblFileName",   "lblFormat",    "lblDuration",   "lblBitRate",      "lblFileSize",
    "lblVideoCodec", "lblVideoBitRate", "lblVideoSize", "lblFrameRate",   "lblAspect",
    "lblAudioCodec", "lblAudioBitRate", "lblSampleRate", "lblChannels", "lblKeptSize",
    "lblRotation"};

// The room the title needs in a frame beyond its own text, in lines of
// text: an icon and three buttons on either side of a centred title.
constexpr int TitleFrameLines = 12;
// The least width, in characters, of a window that has to fit a file name
// and a codec's description.
constexpr int ValueRoomChars = 48;

}  // namespace

std::vector<TFileInformationLabel> ReadFileInformation(TCustomDecoder& decoder, const QString& path) {
  if (!decoder.LoadFile(path.toStdString())) {
    std::vector<TFileInformationLabel> labels = FileInformationLabels(std::string(), std::string());
    labels.push_back({"视频", KeptSizeCaption, KeptSizeText(TPictureArea(), 0, 0)});
    return labels;
  }
  std::vector<TFileInformationLabel> labels = FileInformationLabels(decoder.FileName(), decoder.FileInfoText());
  // Scanned whether or not the switch is on, so the user can see what it
  // would keep before turning it on.
  TVideoStreamInfo video;
  const int stream = decoder.FirstVideoStreamIndex();
  const bool known = stream >= 0 && decoder.GetVideoStreamInfo(video, stream);
  labels.push_back({"视频", KeptSizeCaption,
                    known ? KeptSizeText(ScanPictureArea(decoder), video.Width, video.Height) : KeptSizeText({}, 0, 0)});
  // A phone's portrait video is stored on its side: said, since the size
  // above is the stored one, and every output stands it up.
  if (const int rotation = ProbeFile(decoder).Rotation; rotation != 0)
    labels.push_back({"视频", "旋转：", StrFormat("顺时针 %d°（转换时摆正）", rotation)});
  return labels;
}

TfrmFileInformation::TfrmFileInformation(const std::vector<TFileInformationLabel>& labels, QWidget* parent)
    : QDialog(parent) {
  setObjectName("frmFileInformation");
  setWindowTitle("文件信息");
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  // A value joins its heading's box wherever it stands in the list.
  std::map<std::string, QFormLayout*> groups;
  for (size_t i = 0; i < labels.size(); ++i) {
    const TFileInformationLabel& label = labels[i];
    QFormLayout*& group = groups[label.Heading];
    if (!group) {
      auto* box = new QGroupBox(QString::fromUtf8(label.Heading), this);
      group = new QFormLayout(box);
      layout->addWidget(box);
    }
    auto* value = new QLabel(QString::fromStdString(label.Value), this);
    if (i < std::size(ValueNames)) value->setObjectName(ValueNames[i]);
    // File names and descriptions are shown as they are, never as markup.
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    group->addRow(QString::fromUtf8(label.Caption), value);
  }

  btnOK = new QPushButton("确定", this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  layout->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

  // Short values make a narrow window, in which the desktop's frame cuts the
  // title between its icon and its buttons, and the values of the next
  // file would not fit either: room for both.
  const QFontMetrics metrics(font());
  setMinimumWidth(std::max({layout->sizeHint().width(),
                            metrics.horizontalAdvance(windowTitle()) + TitleFrameLines * metrics.height(),
                            metrics.horizontalAdvance(QLatin1Char('x')) * ValueRoomChars}));
}
