#include "src/base/settings.h"

namespace klc {

Settings settings;

} // namespace klc
