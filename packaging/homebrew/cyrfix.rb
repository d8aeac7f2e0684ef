# Homebrew formula for cyrfix.
#
# Install from this file:   brew install --formula ./packaging/homebrew/cyrfix.rb
# or put it in a tap (a repository named homebrew-<tap>, file Formula/cyrfix.rb).
#
# TO BE FILLED AT RELEASE: `url` and `sha256` below are placeholders. Make the tarball from the
# release tag and take its checksum:
#   git archive --format=tar.gz --prefix=cyrfix-0.1.0/ -o cyrfix-0.1.0.tar.gz v0.1.0
#   shasum -a 256 cyrfix-0.1.0.tar.gz
# then publish the tarball and put its address and checksum here. Also set `homepage`.
class Cyrfix < Formula
  desc "Repair Cyrillic file names that arrived as decomposed accented Latin letters"
  homepage "https://example.invalid/cyrfix" # TO BE FILLED AT RELEASE
  url "https://example.invalid/cyrfix/releases/cyrfix-0.1.0.tar.gz" # TO BE FILLED AT RELEASE
  sha256 "0000000000000000000000000000000000000000000000000000000000000000" # TO BE FILLED AT RELEASE
  license "MIT"

  # The compiler is Apple clang of the Command Line Tools; it must accept -std=c++23 (Apple
  # clang 14, Xcode 14, or newer). The no-replace rename is renameatx_np(RENAME_EXCL), macOS 10.12+.
  depends_on "cmake" => :build
  # Canonical composition (NFC) for cyrfix-full.
  depends_on "utf8proc"

  def install
    # The tests need GoogleTest; the programs need nothing but the system and utf8proc.
    system "cmake", "-S", ".", "-B", "build", "-DCYRFIX_BUILD_TESTS=OFF", *std_cmake_args
    system "cmake", "--build", "build"
    system "cmake", "--install", "build"
  end

  test do
    # Help: the usage text on standard error, exit status 2.
    assert_match "Usage of", shell_output("#{bin}/cyrfix -h 2>&1", 2)

    # A damaged name as it arrives from an old archive: "a" + U+0308, "A" + U+0308 (decomposed),
    # which must become the Cyrillic "КА" and be recorded in the directory's list.
    tree = testpath/"tree"
    tree.mkpath
    (tree/"a\u0308A\u0308.txt").write "content"
    output = shell_output("#{bin}/cyrfix -path #{tree}")
    assert_match ".. udpated name КА.txt", output
    assert_equal "content", (tree/"КА.txt").read
    assert_path_exists tree/"processedFiles_utf8.json"

    # A second run leaves the recorded name alone.
    assert_match ".. already processed #{tree}/КА.txt skipping",
                 shell_output("#{bin}/cyrfix -path #{tree}")

    # A missing start directory: the error on standard output, exit status 1.
    assert_match "no such file or directory", shell_output("#{bin}/cyrfix -path #{testpath}/missing", 1)

    # The preview prints what cyrfix would, and changes nothing.
    (tree/"ä.txt").write "preview"
    assert_match ".. udpated name К.txt", shell_output("#{bin}/cyrfix-preview -path #{tree} 2>/dev/null")
    assert_path_exists tree/"ä.txt"

    # cyrfix-full brings back "Москва", damaged, whole.
    full = testpath/"full"
    full.mkpath
    (full/"åÆ·™¢†.txt").write "moscow"
    assert_match "rename	", shell_output("#{bin}/cyrfix-full #{full} 2>/dev/null")
    assert_equal "moscow", (full/"Москва.txt").read
  end
end
