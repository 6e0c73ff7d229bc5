/* A caller of token_bucket.h as C and as C++: every declaration and result
   code of the header used, so that a compiler has all of it to warn about. */
#include "token_bucket.h"

int header_user(void) {
    int (*start)(void) = mox_token_bucket_init;
    int taken = _get_token_bucket(0, 1);
    int left = _get_curr_token_num(1);
    if (taken == TB_ERR_NOT_READY || left == TB_ERR_INVALID_PARAM) return start();
    return taken + left;
}
