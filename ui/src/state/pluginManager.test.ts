import { describe, expect, it, vi } from 'vitest';
import type { PluginIndexSummary, PluginValidationError } from '../lib/bridge';
import { PluginManagerSession, type ManagerActions } from './pluginManager.svelte';

const error = (plugin_id: string, message: string): PluginValidationError => ({
  plugin_id,
  plugin_name: plugin_id,
  version: '1.0.0',
  message,
});

function rig(errors: PluginValidationError[]) {
  const status = { plugin_validation_errors: errors } as PluginIndexSummary;
  const actions = {
    setPluginEnabled: vi.fn(async () => {}),
    uninstallVersion: vi.fn(async () => true),
  } as unknown as ManagerActions;
  return { session: new PluginManagerSession(actions, () => status), actions };
}

describe('PluginManagerSession', () => {
  it('"Close" shows the next validation error; a new opening shows them all again', () => {
    const errors = [error('a', 'a is broken'), error('b', 'b is broken')];
    const { session } = rig(errors);
    expect(session.cannotRunText).toBe('a is broken');
    session.closeCannotRun();
    expect(session.cannotRunText).toBe('b is broken');
    session.closeCannotRun();
    expect(session.cannotRunText).toBeNull();
    expect(rig(errors).session.cannotRunText).toBe('a is broken');
  });

  it('re-enables the plugin of the error shown and dismisses that error', async () => {
    const { session, actions } = rig([error('a', 'a is broken')]);
    await session.reenable();
    expect(actions.setPluginEnabled).toHaveBeenCalledWith('a', true);
    expect(session.cannotRunText).toBeNull();
  });

  it('a failed re-enable keeps the dialog with the failure as the action error', async () => {
    const { session, actions } = rig([]);
    session.actionError = { text: 'x failed', pluginId: 'x' };
    vi.mocked(actions.setPluginEnabled).mockRejectedValueOnce('  still broken \n');
    await session.reenable();
    expect(actions.setPluginEnabled).toHaveBeenCalledWith('x', true);
    expect(session.actionError).toEqual({ text: 'still broken', pluginId: 'x' });
    expect(session.retesting).toBe(false);
  });

  it('a new question answers the pending one with no; a cancelled uninstall sends nothing', async () => {
    const { session, actions } = rig([]);
    const first = session.uninstall('a', '1.0.0');
    const second = session.uninstall('a', '2.0.0');
    await first;
    expect(session.confirm?.message).toBe('Uninstall plugin version 2.0.0?');
    session.confirm!.answer(false);
    await second;
    expect(actions.uninstallVersion).not.toHaveBeenCalled();
    expect(session.confirm).toBeNull();
  });
});
