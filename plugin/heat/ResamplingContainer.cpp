#include "plugin/heat/ResamplingContainer.h"

namespace talwick::dsp
{
// The configuration the amp bridge uses; instantiated here so the templates
// are compiled (and warning-checked) with the library.
template class LanczosResampler<float, 1, 12>;
template class ResamplingContainer<float, 1, 12>;
} // namespace talwick::dsp
