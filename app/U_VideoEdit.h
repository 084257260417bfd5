#pragma once
// The video edit window: the file plays twice side by side, as it is and
// through the colour filters, while the user moves the brightness, contrast
// and saturation sliders. The filters read the sliders' values on every
// picture, so the adjusted view follows at once without reopening anything.
// On "确定" the three values go back to the caller, which applies them to
// every later conversion; "取消" leaves the caller's values alone.
#include <QDialog>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "AppContext.h"
#include "FFPlay.h"
#include "MediaProbe.h"
#include "NativeFilters/ValueRegistry.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class TSeekBar;
class TVideoSurfaceWidget;
class TVolumeControl;

// What the main window hands over.
struct TVideoEditSource {
  QString LibraryFolder;  // the media libraries' folder
  QString FileName;
  TSeekRange Seek;        // the main window's probe of the file
};

struct TColourAdjustment {
  int32_t Brightness = 0;
  int32_t Contrast = 0;
  int32_t Saturation = 0;
  bool operator==(const TColourAdjustment&) const = default;
  // All three at 0: conversions run without colour filters.
  bool Neutral() const { return Brightness == 0 && Contrast == 0 && Saturation == 0; }
};

// A slider's value as the windows show it, negative ones with a real minus sign.
QString ColourValueText(int value);
// "色彩调整：亮度 10，对比度 0，饱和度 −20": what later conversions will apply.
QString ColourAdjustmentText(const TColourAdjustment& adjustment);

class TfrmVideoEdit : public QDialog {
  Q_OBJECT
public:
  TfrmVideoEdit(const TAppContext& context, const TVideoEditSource& source, QWidget* parent = nullptr);
  ~TfrmVideoEdit() override;

  // The slider values, once the user confirmed them with "确定".
  std::optional<TColourAdjustment> ConfirmedAdjustment() const { return FConfirmed; }

  TFFPlayer& FFPlayer1() { return *FPlayer1; }
  TFFPlayer& FFPlayer2() { return *FPlayer2; }
  bool FiltersAvailable() const { return FFiltersAvailable; }

  void done(int result) override;

protected:
  void showEvent(QShowEvent* event) override;
  // Makes the colour filters nameable in graph text; false when the loaded
  // libraries cannot provide them.
  virtual bool RegisterColourFilters();

private:
  void CreateControls();
  QWidget* CreateEffectsPage();
  void CentreOnScreen();

  void OpenViews();
  bool LoadPlayer(TFFPlayer& player);
  bool OpenAdjustedView();
  bool OpenUnfilteredView();
  bool OpenView(TFFPlayer& player, TVideoSurfaceWidget& surface);
  std::string LiveFilterText() const;
  void ReportPlayerError(const TFFPlayer& player);

  // The play/pause button's state is its hint: "True" while playing.
  void ShowPlayState(bool playing);
  void PlayClicked();
  void SeekBoth(int position);
  void ResetSliders();
  void StopPlayers();

  TAppContext FContext;
  TVideoEditSource FSource;

  // Read by the adjusted view's filters on every picture while it plays.
  std::atomic<int32_t> FLiveBrightness{0};
  std::atomic<int32_t> FLiveContrast{0};
  std::atomic<int32_t> FLiveHue{0};
  std::atomic<int32_t> FLiveSaturation{0};
  // The variables' names in the filter text; given up only after both
  // players stopped, so no running filter looks up a released handle.
  std::optional<TNativeValueRegistration> FBrightnessHandle;
  std::optional<TNativeValueRegistration> FContrastHandle;
  std::optional<TNativeValueRegistration> FHueHandle;
  std::optional<TNativeValueRegistration> FSaturationHandle;

  bool FFiltersAvailable = false;
  bool FOpened = false;
  bool FPlaying = true;  // the views play (or will once opened); ShowPlayState alone writes it
  int64_t FDurationUS = 0;
  std::optional<TColourAdjustment> FConfirmed;

  QGroupBox* Panel1 = nullptr;
  QGroupBox* Panel2 = nullptr;
  TVideoSurfaceWidget* FSurface1 = nullptr;
  TVideoSurfaceWidget* FSurface2 = nullptr;
  TSeekBar* TrackBar1 = nullptr;
  QToolButton* btnPlay = nullptr;
  QLabel* lblCurrentPTS = nullptr;
  QLabel* lblCountPTS = nullptr;
  QToolButton* btnSound = nullptr;
  QSlider* trbAudioVolume = nullptr;
  TVolumeControl* FVolume = nullptr;
  QSlider* trbBrightness = nullptr;
  QSlider* trbContrast = nullptr;
  QSlider* trbSaturation = nullptr;
  QPushButton* btnReset = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

  // Declared last: destroyed first, while the variables their filters read
  // and the surfaces they draw into still exist.
  std::unique_ptr<TFFPlayer> FPlayer1;
  std::unique_ptr<TFFPlayer> FPlayer2;
};

// Shows the edit window modally on the file. On "确定" the slider values are
// written into adjustment and true is returned; otherwise adjustment stays
// as it was.
bool EditVideo(const TAppContext& context, const TVideoEditSource& source, TColourAdjustment& adjustment,
               QWidget* parent = nullptr);
