// A program built without on-demand loading links its libraries at start:
// the dynamic loader has bound them before main.

#include "support/OnDemandLibraries.h"

namespace kestrova {

void BindOnDemandLibraries() {}

} // namespace kestrova
