// Choosing the reader for a disc path.
#include "cd/sector_provider.hpp"

#include "cd/cue_reader.hpp"
#include "cd/image_provider.hpp"
#include "cd/image_digest.hpp"

namespace kov {

std::shared_ptr<SectorProvider> open_sector_provider(const std::string& disc, const std::string& libchdr) {
    if (detail::lower_extension(disc) == ".cue") return detail::open_cue_provider(disc);
    return std::make_shared<detail::ImageProvider>(disc, libchdr);
}

}  // namespace kov
