#include "exchange/exchange_fixture.h"
