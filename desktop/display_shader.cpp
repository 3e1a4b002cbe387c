// Range checks of the display shader's percentages.
#include "desktop/display_shader.hpp"

namespace kov {

bool shader_parameters_valid(const ShaderParameters& p) {
    return p.scanline <= 100 && p.mask <= 100 && p.grid <= 100 && p.vignette <= 100 &&
           p.brightness <= 200 && p.saturation <= 200;
}

}  // namespace kov
