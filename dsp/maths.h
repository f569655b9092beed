// The transcendental functions of the engine, correctly rounded to nearest and
// built from + - * / alone, so that a song renders to the same bits wherever
// it is built. Every sine, exponential and power on the render path and in the
// shared tables goes through here rather than through the C library.
// std::sqrt and std::fmod stay in use: IEEE 754 defines both exactly, so
// they give the same bits everywhere.
#pragma once

namespace lumbrisk::maths {

// Each returns the double nearest to the exact value (ties to even), with the
// C library's results for zeros, infinities, NaN, overflow and underflow.
// The arithmetic assumes the default rounding to nearest.
double sin(double x);
double cos(double x);
double tan(double x);
double sinh(double x);
double exp(double x);
double log(double x);
double pow(double x, double y);

// sin (cos) of each of count arguments, exactly as sin (cos) gives them, and
// several at a time where the processor has the vector lanes for it.
void sinEach(const double* x, double* out, int count);
void cosEach(const double* x, double* out, int count);
// The same for log and exp.
void logEach(const double* x, double* out, int count);
void expEach(const double* x, double* out, int count);

namespace detail {
// The plain variant (false) and the one using fused multiply-adds (true),
// which must agree bit for bit; the second exists where the processor has
// them (x86 with FMA).
bool fusedVariantAvailable();
double sinVariant(double x, bool fused);
double cosVariant(double x, bool fused);
double expVariant(double x, bool fused);
double logVariant(double x, bool fused);
double powVariant(double x, double y, bool fused);
double sinhVariant(double x, bool fused);
// logEach and expEach through the loop that targets without x86's vector
// lanes run (in whatever lanes their compiler finds).
void logEachPlainLanes(const double* x, double* out, int count);
void expEachPlainLanes(const double* x, double* out, int count);
}  // namespace detail

}  // namespace lumbrisk::maths
