// The AVX-512 oscillator loop with gathered table reads, the loop taken where gathers are fast.
#include "units/fungus_oscillators_avx512.h"

#ifdef LUMBRISK_X86

namespace lumbrisk::oscillator_lanes {

template void renderCopiesAvx512<Reads::gathered>(const CopyGroup&, CopyPhases*, float*, float*,
                                                  int, NoiseGenerator&);

}  // namespace lumbrisk::oscillator_lanes

#endif  // LUMBRISK_X86
