/*
 * Builds the conversion settings panel and turns its controls into a TOutputSettings. One tab is
 * added per output format, in format order, so a tab's index is its format value. The tab-settings
 * block and the TV norm group each exist once and are moved onto whichever carrying tab is shown.
 * SettingsChanged is the common path after a change: it fits the quality number to the codec's
 * scale, enables or hides controls, reports a change in stream copying and emits OutputChanged.
 * Record and Apply save and restore the panel, including each tab's chosen codec and each codec's
 * quality number, and Apply sets the controls in an order the tab switch requires.
 */
#include "SettingsPanel.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <iterator>

#include "Jobs/HardwareChoice.h"
#include "Jobs/StreamCopy.h"
#include "Jobs/TargetSize.h"
#include "MyUtils.h"

namespace {

// The builder's text of a typed rate: its whole kbit/s ("1.5M" is "1500");
// a text that is no rate as it is, for BitRateProblem to name.
std::string TypedBitRateText(const QString& typed) {
  const std::string text = typed.toStdString();
  // Kbit is set only when the text parses as a rate. Unparsed text passes through unchanged, so
  // Settings carries exactly the text that VideoBitRateProblem and AudioBitRateProblem judge.
  const std::optional<int> kbit = TypedBitRateOf(text).Kbit;
  return kbit ? StrFormat("%d", *kbit) : text;
}

// Each button's id is its item's position, so checkedId reads back as the setting's index. The
// button group belongs to owner, and the box goes into the caller's layout. Needs at least one
// item, because button(0) is dereferenced.
QGroupBox* CreateChoiceGroup(const QString& title, const char* objectName, const char* const* items, int count,
                             QButtonGroup*& buttons, QWidget* owner) {
  auto* group = new QGroupBox(title);
  group->setObjectName(objectName);
  auto* layout = new QVBoxLayout(group);
  buttons = new QButtonGroup(owner);
  for (int i = 0; i < count; ++i) {
    auto* button = new QRadioButton(QString::fromUtf8(items[i]));
    buttons->addButton(button, i);
    layout->addWidget(button);
  }
  // Starting on the first item means checkedId is not -1 before Apply chooses. QButtonGroup is
  // exclusive by default, so one button stays checked.
  buttons->button(0)->setChecked(true);
  return group;
}

// A combo box of one of the settings' item lists, each item in the position
// of its setting.
template <size_t N>
QComboBox* ItemCombo(const char* objectName, const char* const (&items)[N]) {
  auto* combo = new QComboBox;
  combo->setObjectName(objectName);
  // N is deduced from the array, so every item is added, and currentIndex equals the setting's
  // value.
  for (const char* item : items) combo->addItem(QString::fromUtf8(item));
  return combo;
}

void Choose(QButtonGroup* buttons, int position) {
  // A position with no button, such as a stored value past the list's end, leaves the current
  // choice as it is.
  if (QAbstractButton* button = buttons->button(position)) button->setChecked(true);
}

// The format tabs that carry the tab settings, and those with the TV norm.
// MP3 carries them for the sound's settings; the picture's are disabled there.
bool CarriesTabSettings(int format) {
  return format == ofMKV || format == ofAVI || format == ofWMV || format == ofMP4 || format == ofWEBM ||
         format == ofMP3;
}
bool CarriesNormGroup(int format) { return format == ofVCD || format == ofDVD || format == ofSVCD; }

}  // namespace

TSettingsPanel::TSettingsPanel(int processorCount, QWidget* parent)
    : QWidget(parent), FProcessorCount(processorCount) {
  setObjectName("SettingsPanel");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(CreateFormatTabs(), 1);
  layout->addWidget(CreateOutputFolderRow());
  layout->addWidget(CreateBatchSwitchesRow());
  layout->addWidget(CreatePictureChoicesRow());
  layout->addWidget(CreateColourRow());
  // Every control exists now: the codecs and the states follow the first
  // tab.
  ShowTabCodecs(static_cast<TOutputFormat>(FFormatTabs->currentIndex()));
  SettingsChanged();
}

QWidget* TSettingsPanel::CreateFormatTabs() {
  FFormatTabs = new QTabWidget;
  FFormatTabs->setObjectName("PageControl1");
  // Pages are added in OutputFormatNames order. Every cast of currentIndex to TOutputFormat, and
  // the widget(ofMKV) and widget(ofVCD) lookups, depend on that order.
  for (int format = 0; format < OutputFormatCount; ++format) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("ts") + OutputFormatNames[format]);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    // A tall window leaves the room below the controls, not between them.
    layout->setAlignment(Qt::AlignTop);
    FFormatTabs->addTab(page, QString::fromUtf8(OutputFormatNames[format]));
  }
  // Each control starts on the first tab of its kind and moves with the tab.
  FFormatTabs->widget(ofMKV)->layout()->addWidget(CreateTabSettings());
  FNormGroup = CreateChoiceGroup(QStringLiteral("选择电视制式"), "grpNorm", TVNormItems, std::size(TVNormItems), FNorms,
                                 this);
  FFormatTabs->widget(ofVCD)->layout()->addWidget(FNormGroup);
  // This is set before currentChanged is connected, so FormatTabChanged cannot run here, while
  // later rows do not exist yet.
  FFormatTabs->setCurrentIndex(ofMKV);
  // Nine captions do not fit a small window's width: the row scrolls
  // rather than squeezing the captions.
  FFormatTabs->setUsesScrollButtons(true);
  FFormatTabs->tabBar()->setElideMode(Qt::ElideNone);
  connect(FFormatTabs, &QTabWidget::currentChanged, this, &TSettingsPanel::FormatTabChanged);
  return FFormatTabs;
}

// Grid layout: the frame size in row 0 and the rate group in row 1 of column 0; the channels and
// frame rates each span both rows in columns 1 and 2.
QWidget* TSettingsPanel::CreateTabSettings() {
  FTabSettings = new QWidget;
  FTabSettings->setObjectName("pnlSettings");
  auto* layout = new QGridLayout(FTabSettings);
  layout->setContentsMargins(0, 0, 0, 0);

  FFrameSizeGroup = new QGroupBox(QStringLiteral("视频尺寸"));
  FFrameSizeGroup->setObjectName("grpFrameSize");
  auto* sizeLayout = new QVBoxLayout(FFrameSizeGroup);
  FFrameSize = ItemCombo("cboFrameSize", FrameSizeItems);
  sizeLayout->addWidget(FFrameSize);

  auto* rateGroup = new QGroupBox;
  auto* rateLayout = new QGridLayout(rateGroup);
  // Builds one labelled bit-rate row, with the check box in column 0 and its edit in column 1, and
  // hands both widgets back through the references.
  const auto bitRateRow = [rateLayout](int row, const char* checkName, const char* caption, const char* editName,
                                       const char* value, QCheckBox*& check, QLineEdit*& edit) {
    check = new QCheckBox(QString::fromUtf8(caption));
    check->setObjectName(checkName);
    edit = new QLineEdit(QString::fromUtf8(value));
    edit->setObjectName(editName);
    // Room for any bit rate in kbit/s, whatever the window's width.
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000")));
    edit->setToolTip(QString::fromStdString(BitRateRuleText()));
    // The box only enables its edit (UpdateStates); the builder reads the
    // edit either way.
    edit->setEnabled(false);
    rateLayout->addWidget(check, row, 0);
    rateLayout->addWidget(edit, row, 1);
  };
  // The initial texts "800" and "64" are in kbit/s.
  bitRateRow(0, "chkVideoBitRate", "视频品质", "edtVideoBitRate", "800", FVideoBitRateOn, FVideoBitRate);
  bitRateRow(1, "chkAudioBitRate", "音频品质", "edtAudioBitRate", "64", FAudioBitRateOn, FAudioBitRate);
  // Fills columns 2 and 3 of row 0 and rows 1 to 3. Row 4 is left for the problem label.
  CreateVideoRateRow(rateLayout);
  // A toggle reruns SettingsChanged, so UpdateStates enables or disables the matching edit.
  for (QCheckBox* check : {FVideoBitRateOn, FAudioBitRateOn})
    connect(check, &QCheckBox::toggled, this, &TSettingsPanel::SettingsChanged);
  // Said while typing, in red under the boxes: a rate found wrong only at
  // the start would send the user looking for which box.
  FBitRateProblem = new QLabel;
  FBitRateProblem->setObjectName("lblBitRateProblem");
  FBitRateProblem->setStyleSheet(QStringLiteral("color: red"));
  FBitRateProblem->setWordWrap(true);
  FBitRateProblem->hide();
  rateLayout->addWidget(FBitRateProblem, 4, 0, 1, 4);
  // Typing only refreshes the problem display. It does not run SettingsChanged or emit
  // OutputChanged.
  for (QLineEdit* edit : {FVideoBitRate, FAudioBitRate})
    connect(edit, &QLineEdit::textChanged, this, &TSettingsPanel::ShowBitRateProblems);

  layout->addWidget(FFrameSizeGroup, 0, 0);
  layout->addWidget(rateGroup, 1, 0);
  FAudioChannelsGroup = CreateChoiceGroup(QStringLiteral("声道"), "grpAudioChannels", AudioChannelItems,
                                          std::size(AudioChannelItems), FAudioChannels, this);
  layout->addWidget(FAudioChannelsGroup, 0, 1, 2, 1);
  FFrameRateGroup = CreateChoiceGroup(QStringLiteral("帧率"), "grpFrameRate", FrameRateItems,
                                      std::size(FrameRateItems), FFrameRates, this);
  layout->addWidget(FFrameRateGroup, 0, 2, 2, 1);
  return FTabSettings;
}

void TSettingsPanel::CreateVideoRateRow(QGridLayout* rateLayout) {
  FVideoRateMode = ItemCombo("cboVideoRateMode", VideoRateModeItems);
  // Bit rate is the starting mode. UpdateStates disables the other modes where the tab's encoder
  // lacks them.
  FVideoRateMode->setCurrentIndex(vrmBitRate);
  // The range and the value come later, from FollowQualityScale, once a codec is known.
  FVideoQuality = new QSpinBox;
  FVideoQuality->setObjectName("spnVideoQuality");
  FTargetSize = new QDoubleSpinBox;
  FTargetSize->setObjectName("spnTargetSize");
  FTargetSize->setDecimals(1);
  FTargetSize->setRange(MinTargetSizeMB, MaxTargetSizeMB);
  FTargetSize->setValue(TOutputSettings().TargetSizeMB);
  FTargetSize->setSuffix(QStringLiteral(" MB"));
  FTargetSize->setToolTip(QStringLiteral("输出文件的大小（1 MB = 1024×1024 字节），分两遍编码"));
  rateLayout->addWidget(FVideoRateMode, 0, 2);
  rateLayout->addWidget(FVideoQuality, 0, 3);
  // In sight, not only on hovering: which way the number goes is not
  // something a user guesses.
  FQualityRule = new QLabel;
  FQualityRule->setObjectName("lblQualityRule");
  rateLayout->addWidget(FQualityRule, 2, 0, 1, 4);
  // This shares the cell with FVideoQuality. UpdateStates shows the size box only in target-size
  // mode and the quality box otherwise.
  rateLayout->addWidget(FTargetSize, 0, 3);
  // currentIndexChanged also fires for programmatic changes, so Apply's setCurrentIndex reruns
  // SettingsChanged.
  connect(FVideoRateMode, &QComboBox::currentIndexChanged, this, &TSettingsPanel::SettingsChanged);
  FCopyStreams = new QCheckBox(QStringLiteral("直接复制（不重新编码）"));
  FCopyStreams->setObjectName("chkCopyStreams");
  rateLayout->addWidget(FCopyStreams, 1, 2, 1, 2);
  connect(FCopyStreams, &QCheckBox::toggled, this, &TSettingsPanel::SettingsChanged);
  // The codec and the card, on the tabs that offer a codec choice.
  FCodecRow = new QWidget;
  FCodecRow->setObjectName("pnlVideoCodec");
  auto* codecRow = new QHBoxLayout(FCodecRow);
  codecRow->setContentsMargins(0, 0, 0, 0);
  auto* codecLabel = new QLabel(QStringLiteral("视频编码"));
  FVideoCodec = new QComboBox;
  FVideoCodec->setObjectName("cboVideoCodec");
  codecLabel->setBuddy(FVideoCodec);
  codecRow->addWidget(codecLabel);
  codecRow->addWidget(FVideoCodec);
  rateLayout->addWidget(FCodecRow, 3, 0, 1, 4);
  // activated fires only on a user's pick, not on ShowTabCodecs' setCurrentIndex. So FTabCodecs
  // records user picks for the current tab. The hardware list is rebuilt because the cards offered
  // depend on the codec.
  connect(FVideoCodec, &QComboBox::activated, this, [this](int) {
    if (const std::optional<TVideoCodec> codec = CurrentCodec()) FTabCodecs[FFormatTabs->currentIndex()] = *codec;
    ShowHardwareChoices();
    SettingsChanged();
  });
  auto* hardwareLabel = new QLabel(QStringLiteral("硬件加速"));
  FHardware = new QComboBox;
  FHardware->setObjectName("cboHardware");
  FHardware->setToolTip(QStringLiteral("“自动”：编码速度为“快速”并按码率转换时，使用本机可用的显卡编码器"));
  hardwareLabel->setBuddy(FHardware);
  codecRow->addWidget(hardwareLabel);
  codecRow->addWidget(FHardware);
  codecRow->addStretch(1);
  // At this point FVideoCodec is empty, so only the two fixed items are listed.
  ShowHardwareChoices();
  connect(FHardware, &QComboBox::activated, this, &TSettingsPanel::SettingsChanged);
}

void TSettingsPanel::SetWorkingCards(const std::vector<THardwareEncoder>& cards) {
  FCards = cards;
  ShowHardwareChoices();
}

void TSettingsPanel::ShowHardwareChoices() {
  // Blocked so that clearing and refilling the list emits nothing.
  const QSignalBlocker quiet(FHardware);
  // The previous choice is kept by its data, not its position. On the first call the list is
  // empty, so the auto choice is used.
  const int chosen = FHardware->currentIndex() >= 0 ? FHardware->currentData().toInt() : hcAuto;
  FHardware->clear();
  FHardware->addItem(QStringLiteral("自动"), static_cast<int>(hcAuto));
  FHardware->addItem(QStringLiteral("不使用"), static_cast<int>(hcNone));
  if (const std::optional<TVideoCodec> codec = CurrentCodec())
    for (const THardwareEncoder& card : CardsOfCodec(*codec, FCards))
      FHardware->addItem(QString::fromStdString(HardwareEncoderCaption(card)), static_cast<int>(hcVaapi + card.Kind));
  const int position = FHardware->findData(chosen);
  // If the earlier choice is no longer listed, for instance a card of another codec, position 0 is
  // used, which is the hcAuto item.
  FHardware->setCurrentIndex(position >= 0 ? position : 0);
}

// A format without codecs leaves the box empty. CurrentCodec then gives nullopt and UpdateStates
// hides the codec row.
void TSettingsPanel::ShowTabCodecs(TOutputFormat format) {
  const QSignalBlocker quiet(FVideoCodec);
  FVideoCodec->clear();
  for (const TVideoCodec codec : VideoCodecsOf(format))
    FVideoCodec->addItem(QString::fromUtf8(VideoCodecItems[codec]), static_cast<int>(codec));
  const auto chosen = FTabCodecs.find(format);
  // The tab's remembered codec is used if this format still lists it; otherwise the first codec
  // listed is chosen.
  const int position = chosen != FTabCodecs.end() ? FVideoCodec->findData(chosen->second) : -1;
  FVideoCodec->setCurrentIndex(position >= 0 ? position : 0);
}

std::optional<TVideoCodec> TSettingsPanel::CurrentCodec() const {
  // An empty box means the tab offers no codec choice.
  if (FVideoCodec->count() == 0) return std::nullopt;
  return static_cast<TVideoCodec>(FVideoCodec->currentData().toInt());
}

QWidget* TSettingsPanel::CreateOutputFolderRow() {
  auto* row = new QWidget;
  auto* folderRow = new QHBoxLayout(row);
  folderRow->setContentsMargins(0, 0, 0, 0);
  folderRow->addWidget(new QLabel(QStringLiteral("输出目录:")));
  FOutputFolder = new QLineEdit;
  FOutputFolder->setObjectName("edtOutPath");
  // Read-only: only SetOutputFolder and SameAsInputToggled put text here.
  FOutputFolder->setReadOnly(true);
  // The minimum width is sixteen 'x' characters in the edit's font.
  FOutputFolder->setMinimumWidth(FOutputFolder->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 16);
  folderRow->addWidget(FOutputFolder, 1);
  FSameAsInput = new QCheckBox(QString::fromUtf8(SameAsInputFolderText));
  FSameAsInput->setObjectName("chkSameAsInput");
  FSameAsInput->setToolTip(QStringLiteral("每个输出文件放在它的源文件所在的文件夹"));
  connect(FSameAsInput, &QCheckBox::toggled, this, &TSettingsPanel::SameAsInputToggled);
  folderRow->addWidget(FSameAsInput);
  auto* choose = new QPushButton(QStringLiteral("选择目录"));
  choose->setObjectName("btnChooseDir");
  // Forwards the click as the panel's signal. FChosenFolder changes only through SetOutputFolder
  // here, so a handler must call it for a choice to count.
  connect(choose, &QPushButton::clicked, this, &TSettingsPanel::ChooseFolderClicked);
  folderRow->addWidget(choose);
  auto* open = new QPushButton(QStringLiteral("打开目录"));
  open->setObjectName("btnOpenDir");
  connect(open, &QPushButton::clicked, this, &TSettingsPanel::OpenFolderClicked);
  folderRow->addWidget(open);
  return row;
}

// These switches are not part of Settings. Only Record and Apply carry them.
QWidget* TSettingsPanel::CreateBatchSwitchesRow() {
  auto* row = new QWidget;
  auto* switches = new QHBoxLayout(row);
  switches->setContentsMargins(0, 0, 0, 0);
  FOpenFolderAfterBatch = new QCheckBox(QStringLiteral("转换完毕打开文件夹"));
  FOpenFolderAfterBatch->setObjectName("cb_OpenSaveDir");
  FPowerOffAfterBatch = new QCheckBox(QStringLiteral("转换完毕自动关机"));
  FPowerOffAfterBatch->setObjectName("chShutdown");
  switches->addWidget(FOpenFolderAfterBatch);
  switches->addWidget(FPowerOffAfterBatch);
  FJoinFiles = new QCheckBox(QStringLiteral("合并成一个文件"));
  FJoinFiles->setObjectName("cbJoinFiles");
  FJoinFiles->setToolTip(QStringLiteral("列表中的文件按顺序合并成一个文件，以第一个文件命名"));
  switches->addWidget(FJoinFiles);
  switches->addStretch(1);
  return row;
}

QWidget* TSettingsPanel::CreatePictureChoicesRow() {
  // How the pictures are encoded and cleaned: a row of their own, so that
  // the panel keeps a width a 1024-pixel screen holds.
  auto* row = new QWidget;
  auto* pictureChoices = new QHBoxLayout(row);
  pictureChoices->setContentsMargins(0, 0, 0, 0);
  auto* speedLabel = new QLabel(QStringLiteral("编码速度"));
  FSpeed = ItemCombo("cboEncodeSpeed", EncodeSpeedItems);
  // Normal speed is the starting choice; the index is the TEncodeSpeed value.
  FSpeed->setCurrentIndex(esNormal);
  speedLabel->setBuddy(FSpeed);
  pictureChoices->addWidget(speedLabel);
  pictureChoices->addWidget(FSpeed);
  auto* deinterlaceLabel = new QLabel(QStringLiteral("去隔行"));
  FDeinterlace = ItemCombo("cboDeinterlace", DeinterlaceItems);
  deinterlaceLabel->setBuddy(FDeinterlace);
  pictureChoices->addWidget(deinterlaceLabel);
  pictureChoices->addWidget(FDeinterlace);
  FAutoCrop = new QCheckBox(QStringLiteral("自动裁切黑边"));
  FAutoCrop->setObjectName("chkAutoCrop");
  pictureChoices->addWidget(FAutoCrop);
  auto* rotationLabel = new QLabel(QStringLiteral("旋转"));
  // Apply maps a stored Turn back to positions through ItemIndex, so the item lists set the order.
  FRotation = ItemCombo("cboRotation", RotationItems);
  FRotation->setToolTip(QStringLiteral("顺时针旋转画面（在文件自带的旋转之后）；行菜单可为单个文件另选"));
  rotationLabel->setBuddy(FRotation);
  FMirror = ItemCombo("cboMirror", MirrorItems);
  pictureChoices->addWidget(rotationLabel);
  pictureChoices->addWidget(FRotation);
  pictureChoices->addWidget(FMirror);
  pictureChoices->addStretch(1);
  return row;
}

QWidget* TSettingsPanel::CreateColourRow() {
  FColourRow = new QWidget;
  FColourRow->setObjectName("pnlColourAdjustment");
  auto* layout = new QHBoxLayout(FColourRow);
  layout->setContentsMargins(0, 0, 0, 0);
  FColourText = new QLabel;
  FColourText->setObjectName("lblColourAdjustment");
  layout->addWidget(FColourText);
  auto* clear = new QPushButton(QStringLiteral("清除色彩调整"));
  clear->setObjectName("btnClearColour");
  // Later conversions go without colour adjustment again.
  connect(clear, &QPushButton::clicked, this, [this] { SetColourAdjustment(TColourAdjustment()); });
  layout->addWidget(clear);
  layout->addStretch(1);
  // Hidden until ShowColourAdjustment finds an adjustment that is not neutral.
  FColourRow->setVisible(false);
  return FColourRow;
}

void TSettingsPanel::FormatTabChanged(int index) {
  QWidget* page = FFormatTabs->widget(index);
  // widget returns null for an index with no page.
  if (!page) return;
  // The shared widget leaves the previous page. A tab that carries neither widget shows neither,
  // since both stay on a hidden page.
  if (CarriesTabSettings(index)) page->layout()->addWidget(FTabSettings);
  if (CarriesNormGroup(index)) page->layout()->addWidget(FNormGroup);
  // The codecs come first, the hardware list depends on them, and SettingsChanged reads both.
  ShowTabCodecs(static_cast<TOutputFormat>(index));
  ShowHardwareChoices();
  SettingsChanged();
}

void TSettingsPanel::SettingsChanged() {
  FollowQualityScale();
  UpdateStates();
  const auto format = static_cast<TOutputFormat>(FFormatTabs->currentIndex());
  // A checked box counts only on a tab that offers copying. A box still checked from another tab
  // does not make Settings copy.
  const bool copies = FCopyStreams->isChecked() && FormatOffersCopy(format);
  // CopyStreamsChanged fires only when the effective value flips. OutputChanged fires every time.
  if (copies != FCopies) {
    FCopies = copies;
    emit CopyStreamsChanged(copies);
  }
  emit OutputChanged();
}

void TSettingsPanel::FollowQualityScale() {
  const std::optional<TVideoCodec> codec = CurrentCodec();
  // A tab without a choice keeps the number for the next tab that has one.
  // Scales differ between encoders (50 is fair for one and very poor for
  // another), so each codec's scale keeps its own number, its default
  // until the user chooses one.
  if (codec && codec != FQualityCodec) {
    // The old codec's number is stored before setRange can clamp it. Example: a number of 40 kept
    // for one codec survives a switch to a codec whose maximum is 30, then a switch back.
    if (FQualityCodec) FQualityNumbers[*FQualityCodec] = FVideoQuality->value();
    const TQualityRange range = CodecQualityRange(*codec);
    FVideoQuality->setRange(range.Min, range.Max);
    const auto kept = FQualityNumbers.find(*codec);
    // A codec seen for the first time starts at its range's default.
    FVideoQuality->setValue(kept != FQualityNumbers.end() ? kept->second : range.Default);
    FQualityCodec = codec;
  }
  const TOutputSettings settings = Settings();
  FVideoQuality->setToolTip(QString::fromStdString(QualityRuleText(settings)));
  // The rule text is shown only while quality mode actually applies to a picture with a codec.
  const bool quality = FormatHasVideo(settings.Format) && codec && FVideoRateMode->currentIndex() == vrmQuality;
  FQualityRule->setText(quality ? QStringLiteral("质量：") + FVideoQuality->toolTip() : QString());
}

void TSettingsPanel::UpdateStates() {
  const auto format = static_cast<TOutputFormat>(FFormatTabs->currentIndex());
  const bool picture = FormatHasVideo(format);
  // nullopt when the tab's settings give no quality scale. Quality mode is then unavailable.
  const std::optional<TQualityRange> range = VideoQualityRange(Settings());
  FCopyStreams->setVisible(FormatOffersCopy(format));
  // Copied streams are not encoded: what only an encoder does is off.
  const bool copies = FCopyStreams->isChecked() && FormatOffersCopy(format);
  const bool encodes = !copies;
  const bool quality = picture && range && FVideoRateMode->currentIndex() == vrmQuality;
  const bool size = picture && TargetSizeOffered(format) && FVideoRateMode->currentIndex() == vrmTargetSize;
  // Each control is enabled only when the format has a picture, where it applies, and the streams
  // are encoded rather than copied.
  FFrameSizeGroup->setEnabled(picture && encodes);
  FFrameRateGroup->setEnabled(picture && encodes);
  FAudioChannelsGroup->setEnabled(encodes);
  // The bit-rate box counts only in bit-rate mode. Quality and target size set the picture's rate
  // themselves.
  FVideoBitRateOn->setEnabled(picture && !quality && !size && encodes);
  FVideoBitRate->setEnabled(picture && !quality && !size && FVideoBitRateOn->isChecked() && encodes);
  // The mode box is enabled when at least one mode other than bit rate is possible.
  FVideoRateMode->setEnabled(picture && (range.has_value() || TargetSizeOffered(format)) && encodes);
  // Each choice only where the tab's encoder can do it.
  if (auto* modes = qobject_cast<QStandardItemModel*>(FVideoRateMode->model())) {
    modes->item(vrmQuality)->setEnabled(range.has_value());
    modes->item(vrmTargetSize)->setEnabled(TargetSizeOffered(format));
  }
  FVideoQuality->setEnabled(quality && encodes);
  // Exactly one of the quality number and the target size is visible at a time.
  FVideoQuality->setVisible(!size);
  FTargetSize->setVisible(size);
  FTargetSize->setEnabled(encodes);
  FSpeed->setEnabled(picture && encodes);
  FDeinterlace->setEnabled(picture && encodes);
  FAutoCrop->setEnabled(FormatCutsBars(format) && encodes);
  // Hidden when ShowTabCodecs found no codec for the tab.
  FCodecRow->setVisible(FVideoCodec->count() > 0);
  FCodecRow->setEnabled(picture && encodes);
  FRotation->setEnabled(picture && encodes);
  FMirror->setEnabled(picture && encodes);
  FColourRow->setEnabled(encodes);
  FAudioBitRateOn->setEnabled(encodes);
  FAudioBitRate->setEnabled(FAudioBitRateOn->isChecked() && encodes);
  // Enabling changes which video box counts, so the problems are judged again.
  ShowBitRateProblems();
}

void TSettingsPanel::ShowBitRateProblems() {
  const QString rule = QString::fromStdString(BitRateRuleText());
  const QString video = VideoBitRateProblem();
  const QString audio = AudioBitRateProblem();
  // The pairs hold references to video and audio, which outlive the loop.
  const std::pair<QLineEdit*, const QString&> boxes[] = {{FVideoBitRate, video}, {FAudioBitRate, audio}};
  for (const auto& [edit, problem] : boxes) {
    // A box with a problem turns red and shows that problem as its tooltip; otherwise the tooltip
    // is the general rule.
    edit->setStyleSheet(problem.isEmpty() ? QString() : QStringLiteral("color: red"));
    edit->setToolTip(problem.isEmpty() ? rule : problem);
  }
  const QString problems = BitRateProblem();
  FBitRateProblem->setText(problems);
  // The label shows only while there is a problem.
  FBitRateProblem->setVisible(!problems.isEmpty());
}

QString TSettingsPanel::VideoBitRateProblem() const {
  const TOutputSettings settings = Settings();
  // The video box counts in bit-rate mode, and also in quality mode without a quality scale. In
  // target-size mode with a scale it is not judged.
  const bool used = FormatHasVideo(settings.Format) &&
                    (settings.VideoRateMode == vrmBitRate || !VideoQualityRange(settings));
  if (!used) return QString();
  const std::string problem = TypedBitRateOf(FVideoBitRate->text().toStdString()).Problem;
  return problem.empty() ? QString() : QStringLiteral("视频码率：") + QString::fromStdString(problem);
}

QString TSettingsPanel::AudioBitRateProblem() const {
  // The builder reads the audio box on every tab, checked or not.
  const std::string problem = TypedBitRateOf(FAudioBitRate->text().toStdString()).Problem;
  return problem.empty() ? QString() : QStringLiteral("音频码率：") + QString::fromStdString(problem);
}

TOutputSettings TSettingsPanel::Settings() const {
  // Fields not set below keep TOutputSettings' defaults. VideoCodec does too when the tab has no
  // codec.
  TOutputSettings settings;
  settings.Format = static_cast<TOutputFormat>(FFormatTabs->currentIndex());
  settings.FrameSize = FFrameSize->currentIndex();
  // The radio ids are item positions, assigned in CreateChoiceGroup.
  settings.AudioChannels = FAudioChannels->checkedId();
  settings.FrameRate = FFrameRates->checkedId();
  settings.VideoBitRate = TypedBitRateText(FVideoBitRate->text());
  settings.VideoRateMode = static_cast<TVideoRateMode>(FVideoRateMode->currentIndex());
  settings.VideoQuality = FVideoQuality->value();
  settings.TargetSizeMB = FTargetSize->value();
  settings.AudioBitRate = TypedBitRateText(FAudioBitRate->text());
  settings.TVNorm = FNorms->checkedId();
  // SameAsInputFolder is the marker that SetOutputFolder recognises on the way back.
  settings.OutputFolder = FSameAsInput->isChecked() ? SameAsInputFolder : FOutputFolder->text().toStdString();
  settings.Brightness = FColour.Brightness;
  settings.Contrast = FColour.Contrast;
  settings.Saturation = FColour.Saturation;
  settings.ProcessorCount = FProcessorCount;
  settings.Speed = static_cast<TEncodeSpeed>(FSpeed->currentIndex());
  settings.Deinterlace = static_cast<TDeinterlaceMode>(FDeinterlace->currentIndex());
  settings.AutoCrop = FAutoCrop->isChecked();
  // This is the effective value SettingsChanged last worked out, not the raw state of the box.
  settings.CopyStreams = FCopies;
  if (const std::optional<TVideoCodec> codec = CurrentCodec()) settings.VideoCodec = *codec;
  settings.Turn = {FRotation->currentIndex(), static_cast<TMirror>(FMirror->currentIndex())};
  // The value is the data of the chosen hardware item, as assigned in ShowHardwareChoices.
  settings.Hardware = static_cast<THardwareChoice>(FHardware->currentData().toInt());
  return settings;
}

QString TSettingsPanel::BitRateProblem() const {
  QStringList problems;
  for (const QString& problem : {VideoBitRateProblem(), AudioBitRateProblem()})
    if (!problem.isEmpty()) problems << problem;
  // The lines are joined with newlines, video first, for the red label.
  return problems.join('\n');
}

TPanelSettings TSettingsPanel::Record() const {
  TPanelSettings record;
  record.Output = Settings();
  record.VideoBitRateOn = FVideoBitRateOn->isChecked();
  record.AudioBitRateOn = FAudioBitRateOn->isChecked();
  record.OpenFolderAfterBatch = FOpenFolderAfterBatch->isChecked();
  record.PowerOffAfterBatch = FPowerOffAfterBatch->isChecked();
  record.JoinFiles = FJoinFiles->isChecked();
  // The number shown is the current codec's, in Output.VideoQuality; on a
  // tab without a codec it still belongs to the codec last shown.
  record.QualityNumbers = FQualityNumbers;
  // With a codec shown, its number travels in Output.VideoQuality, so the map drops that codec
  // rather than hold a second copy. Without one, the shown number belongs to FQualityCodec and
  // goes into the map.
  if (FQualityCodec && CurrentCodec())
    record.QualityNumbers.erase(*FQualityCodec);
  else if (FQualityCodec)
    record.QualityNumbers[*FQualityCodec] = FVideoQuality->value();
  record.TabCodecs = FTabCodecs;
  // The current tab's codec is recorded even if the user never picked it, so Apply restores what
  // was shown.
  if (const std::optional<TVideoCodec> codec = CurrentCodec()) record.TabCodecs[record.Output.Format] = *codec;
  return record;
}

void TSettingsPanel::Apply(const TPanelSettings& record) {
  const TOutputSettings& output = record.Output;
  // The codecs before the tab, which shows its own; the tab first of the
  // rest: showing it moves the tab settings or the norm group onto it, and
  // sets the range the quality number follows.
  FTabCodecs = record.TabCodecs;
  // The output's codec is kept only if its format offers it. This stops a stale pairing from
  // entering FTabCodecs.
  if (FormatOffersCodec(output.Format, output.VideoCodec)) FTabCodecs[output.Format] = output.VideoCodec;
  // If the tab changes, FormatTabChanged runs here. The explicit calls that follow cover a tab
  // that is already current, where currentChanged does not fire.
  FFormatTabs->setCurrentIndex(output.Format);
  ShowTabCodecs(output.Format);
  SettingsChanged();
  FFrameSize->setCurrentIndex(output.FrameSize);
  Choose(FAudioChannels, output.AudioChannels);
  Choose(FFrameRates, output.FrameRate);
  Choose(FNorms, output.TVNorm);
  FVideoBitRate->setText(QString::fromStdString(output.VideoBitRate));
  // Setting the check fires toggled, so SettingsChanged refreshes the states.
  FVideoBitRateOn->setChecked(record.VideoBitRateOn);
  // After the tab, whose range the number follows; the spin box keeps it
  // in that range.
  FVideoRateMode->setCurrentIndex(output.VideoRateMode);
  // The other scales' numbers replace what the tab change kept of the
  // panel's own.
  FQualityNumbers = record.QualityNumbers;
  // Clearing FQualityCodec stops FollowQualityScale from storing the shown number over the
  // record's. It then reapplies the current codec's range and kept number.
  FQualityCodec.reset();
  FollowQualityScale();
  // A negative recorded number, or a tab without a codec, leaves the kept or default number.
  // setValue clamps to the codec's range.
  if (output.VideoQuality >= 0 && CurrentCodec()) FVideoQuality->setValue(output.VideoQuality);
  FTargetSize->setValue(output.TargetSizeMB);
  FAudioBitRate->setText(QString::fromStdString(output.AudioBitRate));
  FAudioBitRateOn->setChecked(record.AudioBitRateOn);
  FSpeed->setCurrentIndex(output.Speed);
  FDeinterlace->setCurrentIndex(output.Deinterlace);
  FAutoCrop->setChecked(output.AutoCrop);
  // The toggle runs SettingsChanged, which updates FCopies and may emit CopyStreamsChanged.
  FCopyStreams->setChecked(output.CopyStreams);
  // A card this machine does not have leaves "自动".
  const int hardware = FHardware->findData(static_cast<int>(output.Hardware));
  // Position 0 is the auto choice.
  FHardware->setCurrentIndex(hardware >= 0 ? hardware : 0);
  FRotation->setCurrentIndex(ItemIndex(RotationItems, output.Turn.Quarters));
  FMirror->setCurrentIndex(ItemIndex(MirrorItems, output.Turn.Mirror));
  // This goes through SetOutputFolder, so the marker value ticks the same-as-input box and a real
  // path becomes FChosenFolder.
  SetOutputFolder(QString::fromStdString(output.OutputFolder));
  FOpenFolderAfterBatch->setChecked(record.OpenFolderAfterBatch);
  FPowerOffAfterBatch->setChecked(record.PowerOffAfterBatch);
  FJoinFiles->setChecked(record.JoinFiles);
  SetColourAdjustment({output.Brightness, output.Contrast, output.Saturation});
}

void TSettingsPanel::SetOutputFolder(const QString& folder) {
  // Only a real path is kept, so unticking the box later brings back the last folder chosen.
  const bool same = folder == QString::fromUtf8(SameAsInputFolder);
  if (!same) FChosenFolder = folder;
  // Blocked so that setting the check does not run SameAsInputToggled, which could ask for a
  // folder again.
  const QSignalBlocker quiet(FSameAsInput);
  FSameAsInput->setChecked(same);
  FOutputFolder->setText(same ? QString::fromUtf8(SameAsInputFolderText) : folder);
  emit OutputChanged();
}

void TSettingsPanel::SameAsInputToggled(bool same) {
  FOutputFolder->setText(same ? QString::fromUtf8(SameAsInputFolderText) : FChosenFolder);
  // Back to a folder of its own, with none chosen yet: the window asks for
  // one, and without an answer the outputs stay beside their inputs.
  if (!same && FChosenFolder.isEmpty()) {
    emit ChooseFolderClicked();
    // If the handler did not choose a folder, the panel returns to same-as-input. The blocker in
    // SetOutputFolder keeps this from re-entering.
    if (FChosenFolder.isEmpty()) SetOutputFolder(QString::fromUtf8(SameAsInputFolder));
  }
  emit OutputChanged();
}

void TSettingsPanel::SetColourAdjustment(const TColourAdjustment& adjustment) {
  FColour = adjustment;
  // The values are stored before they are shown. Settings reads FColour directly, not the label.
  ShowColourAdjustment();
}

void TSettingsPanel::ShowColourAdjustment() {
  FColourText->setText(ColourAdjustmentText(FColour));
  // The row is visible only while an adjustment is in force, so clearing the adjustment also hides
  // its clear button.
  FColourRow->setVisible(!FColour.Neutral());
}
