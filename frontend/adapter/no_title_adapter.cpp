// The build without a title adapter: the program's own answer to
// compiled_title_adapter(). Kept out of the front end's library so that a
// test program can link an adapter in its place.
#include "frontend/compiled_title_adapter.hpp"

namespace kov {

const TitleAdapterSpec* compiled_title_adapter() { return nullptr; }

}  // namespace kov
