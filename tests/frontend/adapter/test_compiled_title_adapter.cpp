// The test programs' answer to compiled_title_adapter(): the test adapter, in
// place of the program's null, for the tests that run the front end with an
// adapter compiled in.
#include "frontend/compiled_title_adapter.hpp"
#include "tests/diagnostics/support/test_title_adapter.hpp"

namespace kov {

const TitleAdapterSpec* compiled_title_adapter() {
    static const TitleAdapterSpec adapter = test::test_title_adapter();
    return &adapter;
}

}  // namespace kov
