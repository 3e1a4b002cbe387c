// Attachment of the CD drive transport.
#include "core/bus.hpp"

namespace kov {

void Bus::enable_cd_transport() {
    enable_cd_control();
    cd_control.scsi.enabled = true;
}

}  // namespace kov
