#include "store/StoreHooks.h"
