#include "tree/patch_project.h"
