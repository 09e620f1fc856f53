/*
 * Resolves board paths through ozl_board_path, turning NULL into false.
 */
#include "board_file.h"

#include "ozl/ozl_board.h"

namespace ketl
{
bool board_file(const char *board_path, char (&out)[kBoardPathSize])
{
    return ozl_board_path(board_path, out, sizeof out) != NULL;
}
} // namespace ketl
