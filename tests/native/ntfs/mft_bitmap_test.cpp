#include "ntfs/record.h"
#include <gtest/gtest.h>
