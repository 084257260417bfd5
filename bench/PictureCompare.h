#pragma once
// How close an output's pictures are to the clip's: the mean SSIM of every
// picture pair, through the library's own comparison filter.
#include <string>

// The mean SSIM of the output's pictures against the source's, the output
// scaled back to the source's size (the disc tabs change it) and both
// started at time 0 so that the pictures pair up. False with the reason
// when the comparison could not be made.
bool AverageSsim(const std::string& source, const std::string& output, int width, int height, double& ssim,
                 std::string& error);
