#pragma once
// The watermark: a picture drawn into the bottom-right corner of every
// converted video when the user switches it on.
#include <string>

// The picture's name in the folders the application looks in.
inline constexpr const char* WaterMarkFileName = "WaterMark.png";

// The filter graph text that draws the picture over the output of `chain`
// (a filter chain with one open input and output, or empty for the picture
// as it comes): scaled down to at most a fifth of the picture's width,
// kept in proportion, its transparency respected, a small margin from the
// corner.
std::string WaterMarkGraph(const std::string& chain, const std::string& pictureFile);

// Why the picture cannot be used, in the user's words naming it; empty when
// it can. It must be a regular file of at most WaterMarkFileLimit whose PNG
// header is whole and gives a size within the decoder's picture limit.
std::string WaterMarkProblem(const std::string& pictureFile);
