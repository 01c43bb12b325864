#include "src/frame/settings.h"

namespace klc {

Settings settings;

} // namespace klc
