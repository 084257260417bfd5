#pragma once
// The screenshot window: shows the picture taken, stretched to the window,
// with the video's size, and saves it under a name the user picks: a
// bitmap for names ending in ".bmp", PNG for ".png", JPEG data for any
// other name.
#include <QDialog>
#include <QImage>
#include <functional>

class QLabel;

class TfrmScreenshot : public QDialog {
  Q_OBJECT
public:
  // sizeText: the video's size as the file list describes it; empty when
  // it is not known.
  TfrmScreenshot(const QImage& picture, const QString& sizeText, QWidget* parent = nullptr);

  // The name to save under, empty when the user cancelled. The file dialog
  // by default; tests put their own choice here.
  std::function<QString(QWidget* parent)> ChooseSaveName;
  // Shows why saving failed. A message box by default.
  std::function<void(QWidget* parent, const QString& text)> ShowError;

  const QImage& Picture() const { return FPicture; }
  // The name the save dialog proposes, folder included.
  const QString& ProposedName() const { return FProposedName; }
  void SetProposedName(const QString& value) { FProposedName = value; }

public slots:
  void SaveClicked();

private:
  QImage FPicture;
  QString FProposedName;
  QLabel* lblSize = nullptr;
};
