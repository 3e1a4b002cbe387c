// The one failure of the development server that leaves it: a listener that
// cannot be set up, or an instruction probe that lost track of the run it
// watches. It is deliberately not a kov::Fault. A Fault inside the run loop
// is a fault stop of the machine, reported with the run's report; a broken
// server is no fault of the guest, and ends the program with no report and
// status 2. A failed request never leaves the server: it throws kov::Fault
// and is answered as an error response.
#pragma once

#include <stdexcept>

namespace kov {

class DevServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kov
