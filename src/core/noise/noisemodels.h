#pragma once

// Peterson's New Low and New High Noise Models (1993): the quietest and the noisiest ground
// acceleration observed on the world's stations, in dB relative to 1 (m/s^2)^2/Hz, from 0.1 s to
// 100000 s. Outside that range both return NaN.
namespace noisemodels {

constexpr double kShortestPeriod = 0.1;
constexpr double kLongestPeriod = 100000.0;

double lowNoiseDb(double periodSeconds);
double highNoiseDb(double periodSeconds);

} // namespace noisemodels
