#include <gtest/gtest.h>

#include "app/UIComponent.h"

TEST (Smoke, PanelBuildsWithoutDisplay)
{
    UIComponent panel;
    EXPECT_EQ (panel.getWidth(), 400);
    EXPECT_EQ (panel.getNumChildComponents(), 4);
}
