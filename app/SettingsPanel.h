#pragma once
// The settings side of the main window: the format tabs with the settings
// that move onto the tab shown (size, bit rates or quality, channels, frame
// rate; the TV norm on the disc tabs), the output folder, the switches for
// the end of a batch and the colour adjustment later conversions apply. It
// offers its values as one record and takes one back; nobody else reads or
// sets its controls.
#include <QWidget>
#include <map>
#include <optional>
#include <vector>

#include "HardwareEncoders.h"
#include "Jobs/OutputFormats.h"
#include "Jobs/TaskRecords.h"
#include "PanelSettings.h"
#include "U_VideoEdit.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTabWidget;

class TSettingsPanel : public QWidget {
  Q_OBJECT
public:
  // The processors the encoders may use, for the settings' record.
  explicit TSettingsPanel(int processorCount, QWidget* parent = nullptr);

  // The settings the option builder takes, as the controls hold them.
  TOutputSettings Settings() const;
  TPanelSettings Record() const;
  // Shows the record. A quality below 0 leaves the tab's own number; the
  // processor count stays the panel's.
  void Apply(const TPanelSettings& record);

  // Why a bit rate the settings use cannot be taken as typed ("视频码率："
  // or "音频码率：" and the reason, a line each); empty when every one can.
  QString BitRateProblem() const;

  // The two values the window's other actions change: the folder the
  // folder browser gave (or SameAsInputFolder, shown as
  // SameAsInputFolderText), the adjustment the video edit window confirmed.
  void SetOutputFolder(const QString& folder);
  void SetColourAdjustment(const TColourAdjustment& adjustment);
  // The graphics cards' encoders that work here, which "硬件加速" offers
  // beside "自动" and "不使用".
  void SetWorkingCards(const std::vector<THardwareEncoder>& cards);

signals:
  // The buttons beside the output folder; the window answers them.
  void ChooseFolderClicked();
  void OpenFolderClicked();
  // Whether the settings copy the streams now (the choice is on and the tab
  // offers it).
  void CopyStreamsChanged(bool copies);
  // The tab, a choice or the output folder changed: what the outputs are
  // called may have too.
  void OutputChanged();

private:
  // Building the panel.
  QWidget* CreateFormatTabs();
  QWidget* CreateTabSettings();
  // The video bit rate's edit and the choice between it and a constant
  // quality, in the rate box.
  void CreateVideoRateRow(QGridLayout* rateLayout);
  QWidget* CreateOutputFolderRow();
  // What happens at the end of a batch, and whether the files are joined.
  QWidget* CreateBatchSwitchesRow();
  // Speed, deinterlacing and black bars.
  QWidget* CreatePictureChoicesRow();
  QWidget* CreateColourRow();

  // Moves the tab settings or the norm group onto the tab shown.
  void FormatTabChanged(int index);
  // Fills "视频编码" with the tab's codecs and shows the one chosen there.
  void ShowTabCodecs(TOutputFormat format);
  // The codec the current tab makes; std::nullopt on a tab without a choice.
  std::optional<TVideoCodec> CurrentCodec() const;
  // Fills "硬件加速" with the working cards' kinds for the current codec,
  // keeping the choice where it is still offered.
  void ShowHardwareChoices();
  // A control changed: the quality scale, the states and the copy choice
  // follow.
  void SettingsChanged();
  // The quality box takes the scale of the tab's encoder, keeping the
  // number chosen on each scale; its rule is said beside it.
  void FollowQualityScale();
  // Enables the controls that apply on the current tab and in the current
  // rate mode.
  void UpdateStates();
  // Says which colour adjustment later conversions apply; hidden without one.
  void ShowColourAdjustment();
  // A rate box whose text is no rate is red, with the reason as its tip
  // and under the boxes.
  void ShowBitRateProblems();
  void SameAsInputToggled(bool same);
  QString VideoBitRateProblem() const;
  QString AudioBitRateProblem() const;

  int FProcessorCount;
  QTabWidget* FFormatTabs = nullptr;
  // Size, rates, channels and frame rate, on the tabs that carry them.
  QWidget* FTabSettings = nullptr;
  QGroupBox* FFrameSizeGroup = nullptr;
  QComboBox* FFrameSize = nullptr;
  QCheckBox* FVideoBitRateOn = nullptr;
  QLineEdit* FVideoBitRate = nullptr;
  QComboBox* FVideoRateMode = nullptr;
  // "直接复制（不重新编码）", on the tabs that offer it.
  QCheckBox* FCopyStreams = nullptr;
  bool FCopies = false;
  QSpinBox* FVideoQuality = nullptr;
  QLabel* FQualityRule = nullptr;  // the range and which way is better, in quality mode
  // The output's size in MB, with "大小"; in the quality number's place.
  QDoubleSpinBox* FTargetSize = nullptr;
  // "视频编码", filled with the current tab's codecs, and "硬件加速", in a
  // row hidden on the tabs whose codec is fixed.
  QWidget* FCodecRow = nullptr;
  QComboBox* FVideoCodec = nullptr;
  // The codec chosen on each tab, by TOutputFormat.
  std::map<int, int> FTabCodecs;
  QComboBox* FHardware = nullptr;
  std::vector<THardwareEncoder> FCards;
  // The codec whose quality scale the number follows; none on a tab
  // without one.
  std::optional<TVideoCodec> FQualityCodec;
  // The number each codec's scale had when the panel moved to another.
  std::map<int, int> FQualityNumbers;
  QCheckBox* FAudioBitRateOn = nullptr;
  QLineEdit* FAudioBitRate = nullptr;
  QLabel* FBitRateProblem = nullptr;  // red, under the rate boxes, while one is wrong
  QGroupBox* FAudioChannelsGroup = nullptr;
  QButtonGroup* FAudioChannels = nullptr;
  QGroupBox* FFrameRateGroup = nullptr;
  QButtonGroup* FFrameRates = nullptr;
  // The TV norm, on the disc tabs.
  QGroupBox* FNormGroup = nullptr;
  QButtonGroup* FNorms = nullptr;
  // The folder, or SameAsInputFolderText while FSameAsInput is checked.
  QLineEdit* FOutputFolder = nullptr;
  QCheckBox* FSameAsInput = nullptr;
  QString FChosenFolder;  // the last real folder, shown again when the box is unchecked
  // "编码速度", beside the folder: it applies on every tab with video.
  QComboBox* FSpeed = nullptr;
  // "去隔行" and "自动裁切黑边", beside it for the same reason.
  QComboBox* FDeinterlace = nullptr;
  QCheckBox* FAutoCrop = nullptr;
  // "旋转" of every file without a turn of its own.
  QComboBox* FRotation = nullptr;
  QComboBox* FMirror = nullptr;
  QCheckBox* FOpenFolderAfterBatch = nullptr;
  QCheckBox* FPowerOffAfterBatch = nullptr;
  QCheckBox* FJoinFiles = nullptr;
  TColourAdjustment FColour;
  QWidget* FColourRow = nullptr;
  QLabel* FColourText = nullptr;
};
