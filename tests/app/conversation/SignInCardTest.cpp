#include "SignInCard.h"
int x;
