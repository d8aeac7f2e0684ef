#include "processed_list/processed_list.h"
