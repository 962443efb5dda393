// Sine, cosine and exponential built only from IEEE additions, multiplications and divisions in
// a fixed order, so that the tables come out bit for bit the same whichever machine, compiler or
// C library builds them (libm results may differ in the last bit between platforms, and one such
// bit can flip a value's rounding to 0.001 mV).
#ifndef RHEO_BUILTIN_GENERATOR_EXACT_MATH_H
#define RHEO_BUILTIN_GENERATOR_EXACT_MATH_H

namespace tablegen {

// sin and cos of 2 pi * turns; the angle is reduced in turns, which is exact.
double SinTurns(double turns);
double CosTurns(double turns);
// e^x for x <= 0 (the only use is a Gaussian's decay); 0 below e^-60.
double ExpNegative(double x);

}  // namespace tablegen

#endif  // RHEO_BUILTIN_GENERATOR_EXACT_MATH_H
