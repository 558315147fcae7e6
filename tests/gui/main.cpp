// Entry of the window tests: one QApplication for all of them, on the offscreen platform
// unless another one is asked for (QT_QPA_PLATFORM=xcb under Xvfb, for instance).
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
