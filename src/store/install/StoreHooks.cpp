#include "store/install/StoreHooks.h"
