#include "processed_list/json.h"
