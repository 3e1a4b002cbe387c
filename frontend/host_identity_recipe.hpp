// The host identity's recipe as this run's settings give it: the inputs, the
// boot form and the options that shape the machine, as typed.
#pragma once

#include "checkpoint/host_identity.hpp"
#include "frontend/machine_build.hpp"
#include "frontend/run_settings.hpp"

namespace kov {

// `modules` is the list taken once at start-up (host_modules()).
HostIdentityRecipe host_identity_recipe(const RunSettings& settings, const BuildRecord& build,
                                        std::vector<std::filesystem::path> modules);

}  // namespace kov
