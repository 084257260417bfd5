#pragma once
// The file information window: what the decoder's description text says
// about a file, under the headings of the file, its video and its audio.
#include <QDialog>
#include <vector>

#include "MediaProbe.h"

class QLabel;
class QPushButton;
class TCustomDecoder;

// The value that tells the picture size left once the black bars are cut.
inline constexpr const char* KeptSizeCaption = "去黑边后尺寸：";

// Loads the file into the decoder (it stays loaded) and reads the window's
// values out of its description, then the size left without black bars
// from a few of its pictures; with every value empty but the file bit
// rate's unit (and "-" for the kept size) when the file does not load.
// Throws the loader's error when the media libraries are not loaded.
std::vector<TFileInformationLabel> ReadFileInformation(TCustomDecoder& decoder, const QString& path);

class TfrmFileInformation : public QDialog {
  Q_OBJECT
public:
  explicit TfrmFileInformation(const std::vector<TFileInformationLabel>& labels, QWidget* parent = nullptr);

private:
  QPushButton* btnOK = nullptr;
};
