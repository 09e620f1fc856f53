// A temporary board tree for tests: a fresh root with the board's usual folders, installed as
// the board root for the life of the object, removed with everything in it afterwards.
#pragma once

#include <string>
#include <string_view>

namespace testing_board
{

class BoardTree
{
  public:
    BoardTree();
    ~BoardTree();
    BoardTree(const BoardTree &) = delete;
    BoardTree &operator=(const BoardTree &) = delete;

    const std::string &root() const { return root_; }
    // The host path of a board path ("/etc/OZL/priority.map").
    std::string path(std::string_view board_path) const;
    // Creates the folder and its parents.
    void mkdir(std::string_view board_path) const;
    // Writes a file, creating its folder.
    void write(std::string_view board_path, std::string_view content) const;
    std::string read(std::string_view board_path) const;
    bool exists(std::string_view board_path) const;
    // Removes the root and what it holds, as the destructor does last; what the calling thread
    // sees mounted under it (a case's full disk or read-only folder) is detached first.
    void remove_folder() const;

  private:
    std::string root_;
    std::string saved_env_;
    bool had_env_ = false;
};

} // namespace testing_board
