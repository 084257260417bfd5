#pragma once
#include <string>

// Base of every media component.
class TFFBaseComponent {
public:
  virtual ~TFFBaseComponent() = default;

  const std::string& About() const { return FAbout; }
  void SetAbout(const std::string& about) { FAbout = about; }
  static const char* Version() { return "5.1b"; }

  // Milliseconds that a blocking open or read (Timeout) or write
  // (WriteTimeout) may last; 0 means no limit.
  int Timeout() const { return FTimeout; }
  void SetTimeout(int ms) { FTimeout = ms; }
  int WriteTimeout() const { return FWriteTimeout; }
  void SetWriteTimeout(int ms) { FWriteTimeout = ms; }

private:
  std::string FAbout;
  int FTimeout = 30000;
  int FWriteTimeout = 30000;
};
