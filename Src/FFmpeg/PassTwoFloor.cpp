#include "PassTwoFloor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Quantisers to the rate control's Lagrange units.
constexpr double QuantToLambda = 118;

}  // namespace

int64_t PassTwoFloorBitRate(const std::string& statistics, double picturesPerSecond, int qmax,
                            const TQuantFactors& factors) {
  if (!(picturesPerSecond > 0) || qmax <= 0) return 0;
  const double lambdaMax = qmax * QuantToLambda;
  double bits = 0;
  int pictures = 0;
  size_t begin = 0;
  // One entry per picture, each ended by ';': texture bits scale with the
  // quantiser they were made at, motion vectors and the rest do not.
  for (size_t end = statistics.find(';'); end != std::string::npos; end = statistics.find(';', begin)) {
    const std::string entry = statistics.substr(begin, end - begin);
    begin = end + 1;
    int in = 0, out = 0, type = 0, intraBits = 0, interBits = 0, motionBits = 0, otherBits = 0;
    float quality = 0;
    if (std::sscanf(entry.c_str(), " in:%d out:%d type:%d q:%f itex:%d ptex:%d mv:%d misc:%d", &in, &out, &type,
                    &quality, &intraBits, &interBits, &motionBits, &otherBits) != 8)
      return 0;
    double limit = lambdaMax;
    if (type == 1) limit = lambdaMax * std::fabs(factors.IFactor) + factors.IOffset;
    if (type == 3) limit = lambdaMax * std::fabs(factors.BFactor) + factors.BOffset;
    limit = std::max(limit, 1.0);
    bits += (intraBits + interBits + 1.0) * std::min(1.0, quality / limit) + motionBits + otherBits;
    ++pictures;
  }
  if (pictures == 0) return 0;
  return static_cast<int64_t>(std::ceil(bits * picturesPerSecond / pictures));
}
