// The AVX-512 oscillator loop with table reads from windows where they fit,
// the loop taken where gathers are slow.
#include "units/fungus_oscillators_avx512.h"

#ifdef LUMBRISK_X86

namespace lumbrisk::oscillator_lanes {

template void renderCopiesAvx512<Reads::windowed>(const CopyGroup&, CopyPhases*, float*, float*,
                                                  int, NoiseGenerator&);

}  // namespace lumbrisk::oscillator_lanes

#endif  // LUMBRISK_X86
