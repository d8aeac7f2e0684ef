#include "name_repair/name_repair.h"
